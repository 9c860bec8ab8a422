#pragma once
// WebSocket helpers for the hall's tests: a Beast client whose every wait is
// bounded, and raw-socket helpers that send hand-made frames a well-behaved
// client never would (unmasked, binary, never finished).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "test_hall_net.h"

namespace hall_test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A WebSocket client on its own io_context, run only while a call waits.
class WsClient {
public:
    WsClient() : ws_(io_) {}

    // Connects and opens the WebSocket at "/"; `origin` is sent when not
    // empty; a `rcvbuf` (bytes) above 0 bounds the socket's receive buffer,
    // so that a client that reads nothing soon fills the server's socket.
    // False (see error()) when refused.
    bool open(std::uint16_t port, const std::string& origin = "", const std::string& forwarded_for = "",
              int rcvbuf = 0) {
        boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
        boost::system::error_code ec;
        if (rcvbuf > 0) {
            ws_.next_layer().open(endpoint.protocol(), ec);
            if (!ec) ws_.next_layer().set_option(boost::asio::socket_base::receive_buffer_size(rcvbuf), ec);
        }
        if (!ec) ws_.next_layer().connect(endpoint, ec);
        if (ec) {
            error_ = ec;
            return false;
        }
        ws_.set_option(websocket::stream_base::decorator([origin, forwarded_for](websocket::request_type& req) {
            if (!origin.empty()) req.set(beast::http::field::origin, origin);
            if (!forwarded_for.empty()) req.set("X-Forwarded-For", forwarded_for);
        }));
        bool done = false;
        ws_.async_handshake(response_, "127.0.0.1:" + std::to_string(port), "/", [&](boost::system::error_code e) {
            error_ = e;
            done = true;
        });
        return run(done, 5000) && !error_;
    }

    bool send(const std::string& text, bool binary = false) {
        ws_.binary(binary);
        bool done = false;
        ws_.async_write(boost::asio::buffer(text), [&](boost::system::error_code e, std::size_t) {
            error_ = e;
            done = true;
        });
        return run(done, 5000) && !error_;
    }

    // The next message, or nothing on close, error or after `timeout_ms`
    // (after a time-out the client is spent). Pings are answered meanwhile.
    std::optional<std::string> read(int timeout_ms = 5000) {
        beast::flat_buffer buffer;
        bool done = false;
        ws_.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
            error_ = e;
            done = true;
        });
        if (!run(done, timeout_ms) || error_) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }

    // The next message whose "type" is `type`, skipping others.
    std::optional<std::string> read_type(const std::string& type, int timeout_ms = 5000) {
        for (int i = 0; i < 1000; ++i) {
            auto m = read(timeout_ms);
            if (!m) return std::nullopt;
            if (m->find("\"type\": \"" + type + "\"") != std::string::npos) return m;
        }
        return std::nullopt;
    }

    // Reads until the server closes; the close code it sent (0 when the
    // stream ended without one, or did not end in time).
    int read_to_close(int timeout_ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (read(static_cast<int>(left.count()) + 1)) continue;
            if (error_ == websocket::error::closed) return ws_.reason().code;
            return 0;
        }
        return 0;
    }

    boost::system::error_code error() const { return error_; }
    const websocket::response_type& response() const { return response_; }

private:
    // Runs the loop until `done` or the time is up; on a time-out the
    // pending operation is cancelled and run to its end.
    bool run(bool& done, int timeout_ms) {
        io_.restart();
        io_.run_for(std::chrono::milliseconds(timeout_ms));
        if (done) return true;
        boost::system::error_code ec;
        ws_.next_layer().close(ec);
        io_.restart();
        io_.run_for(std::chrono::milliseconds(1000));
        error_ = boost::asio::error::timed_out;
        return false;
    }

    boost::asio::io_context io_;
    websocket::stream<boost::asio::ip::tcp::socket> ws_;
    websocket::response_type response_;
    boost::system::error_code error_;
};

// ---- raw frames -----------------------------------------------------------

// A client frame: `opcode` (1 text, 2 binary), FIN bit, masked or not.
inline std::string ws_frame(int opcode, const std::string& payload, bool fin = true, bool masked = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
    const char mask_bit = masked ? static_cast<char>(0x80) : 0;
    if (payload.size() < 126) {
        f += static_cast<char>(mask_bit | static_cast<char>(payload.size()));
    } else {
        f += static_cast<char>(mask_bit | 126);
        f += static_cast<char>((payload.size() >> 8) & 0xff);
        f += static_cast<char>(payload.size() & 0xff);
    }
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked) f.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

// Sends an opening handshake by hand (with `extra` header lines) and reads
// the response's head; the socket is left after it.
inline std::string raw_handshake(TestSocket& s, std::uint16_t port, const std::string& extra = "") {
    s.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n" +
               extra + "\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        auto line = s.read_line();
        if (!line) break;
        head += *line + "\n";
    }
    return head;
}

// Reads the server's frames until its close frame: the close code, or
// nothing if the stream ends first or nothing comes in time. The texts of
// the messages before it go to `texts` when given.
inline std::optional<int> raw_close_code(TestSocket& s, std::string* texts = nullptr, int timeout_ms = 5000) {
    auto all = s.read_to_end(timeout_ms);
    if (!all) return std::nullopt;
    std::size_t at = 0;
    while (at + 2 <= all->size()) {
        const int opcode = static_cast<unsigned char>((*all)[at]) & 0x0f;
        std::size_t len = static_cast<unsigned char>((*all)[at + 1]) & 0x7f;
        at += 2;
        if (len == 126) {
            if (at + 2 > all->size()) return std::nullopt;
            len = (static_cast<unsigned char>((*all)[at]) << 8) | static_cast<unsigned char>((*all)[at + 1]);
            at += 2;
        }
        if (at + len > all->size()) return std::nullopt;
        const std::string payload = all->substr(at, len);
        at += len;
        if (opcode == 8)
            return payload.size() >= 2
                       ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1])
                       : 1005;
        if (opcode == 1 && texts != nullptr) *texts += payload + "\n";
    }
    return std::nullopt;
}

}  // namespace hall_test
