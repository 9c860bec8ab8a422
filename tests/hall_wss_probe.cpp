// Checks the hall through a TLS reverse proxy, as scripts/check-proxy.sh sets
// it up: the page over https, the hall over wss, and the cap per address
// counting the player's address that the proxy forwards, not the proxy's.
//
//   hall_wss_probe --free-port
//       prints a free loopback port and exits
//   hall_wss_probe --port P --ca CERT --marker TEXT --cap N
//       https://127.0.0.1:P/ must hold TEXT; N wss players from 127.0.0.2 are
//       welcomed, the next is refused with the cap's error, and one from
//       127.0.0.3 is welcomed all the same.
//
// Every connection binds its source address so that the proxy, listening on
// 127.0.0.1, sees players from distinct loopback addresses.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    std::cout << (ok ? "ok:   " : "FAIL: ") << what << std::endl;
    if (!ok) ++failures;
}

// A TLS stream whose every operation must finish within 5 s.
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

std::unique_ptr<TlsStream> connect_tls(net::io_context& io, ssl::context& ctx, const std::string& from,
                                       std::uint16_t port) {
    auto s = std::make_unique<TlsStream>(io, ctx);
    auto& sock = beast::get_lowest_layer(*s).socket();
    sock.open(tcp::v4());
    sock.bind(tcp::endpoint(net::ip::make_address(from), 0));
    beast::get_lowest_layer(*s).expires_after(std::chrono::seconds(5));
    beast::get_lowest_layer(*s).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    s->set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    s->handshake(ssl::stream_base::client);
    return s;
}

std::string fetch_page(net::io_context& io, ssl::context& ctx, std::uint16_t port) {
    auto s = connect_tls(io, ctx, "127.0.0.2", port);
    http::request<http::empty_body> req(http::verb::get, "/", 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(*s, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(*s, buffer, res);
    return std::to_string(res.result_int()) + " " + res.body();
}

struct Player {
    std::unique_ptr<websocket::stream<TlsStream>> ws;
    std::string first;  // the first message after hello
};

Player greet(net::io_context& io, ssl::context& ctx, const std::string& from, std::uint16_t port,
             const std::string& origin) {
    Player p;
    p.ws = std::make_unique<websocket::stream<TlsStream>>(std::move(*connect_tls(io, ctx, from, port)));
    p.ws->set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    p.ws->handshake("127.0.0.1:" + std::to_string(port), "/");
    p.ws->write(net::buffer(std::string("{\"type\": \"hello\", \"name\": \"Proxy\"}")));
    beast::flat_buffer buffer;
    p.ws->read(buffer);
    p.first = beast::buffers_to_string(buffer.data());
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string ca, marker;
    int cap = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--free-port") {
            net::io_context io;
            tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
            std::cout << a.local_endpoint().port() << std::endl;
            return 0;
        }
        if (i + 1 >= argc) return 2;
        const std::string value = argv[++i];
        if (arg == "--port") port = static_cast<std::uint16_t>(std::stoi(value));
        else if (arg == "--ca") ca = value;
        else if (arg == "--marker") marker = value;
        else if (arg == "--cap") cap = std::stoi(value);
        else return 2;
    }
    try {
        net::io_context io;
        ssl::context ctx(ssl::context::tls_client);
        ctx.load_verify_file(ca);
        ctx.set_verify_mode(ssl::verify_peer);
        const std::string origin = "https://127.0.0.1:" + std::to_string(port);

        const std::string page = fetch_page(io, ctx, port);
        check(page.rfind("200 ", 0) == 0 && page.find(marker) != std::string::npos, "the page over https");

        const std::string welcome = "{\"type\": \"welcome\"";
        std::vector<Player> held;
        for (int i = 0; i < cap; ++i) {
            held.push_back(greet(io, ctx, "127.0.0.2", port, origin));
            check(held.back().first.rfind(welcome, 0) == 0, "wss player " + std::to_string(i + 1) + " from 127.0.0.2 welcomed");
        }
        auto over = greet(io, ctx, "127.0.0.2", port, origin);
        check(over.first.find("Demasiadas conexiones desde tu dirección") != std::string::npos,
              "one more from 127.0.0.2 refused: " + over.first);
        auto other = greet(io, ctx, "127.0.0.3", port, origin);
        check(other.first.rfind(welcome, 0) == 0, "a player from 127.0.0.3 welcomed: " + other.first);
    } catch (const std::exception& e) {
        check(false, std::string("exception: ") + e.what());
    }
    std::cout << (failures == 0 ? "all checks passed" : "checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
