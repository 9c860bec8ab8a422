/*
 * Serves plain HTTP on the WebSocket port until the client asks for an upgrade. Control runs in a
 * loop: read_request, then on_request, then respond, then write_response and on_response_written,
 * which either reads the next request (keep-alive) or closes. An upgrade from an allowed origin
 * moves the socket, id, address and admission into a new WsSession and hands it to the server.
 * waiting_since_ and progress_at_ feed owed_by, so the greet time-out applies between requests and
 * the line time-out applies while a page is being written.
 */
#include "http_session.h"

#include <boost/beast/websocket.hpp>

#include "hall_server_impl.h"
#include "ws_session.h"

namespace hall {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Reserved in buffer_ once. The same buffer is kept for every request, so bytes read past one
// request stay for the next.
constexpr std::size_t kRequestRoom = 1024;  // bytes

}  // namespace

// Keeps the copied reply next to the message whose span body points at the reply's bytes. The
// reply must live as long as the serializer that is writing it. The serializer is optional because
// it can only be built once the message is complete.
struct HttpSession::Response {
    WebReply reply;
    http::response<http::span_body<const char>> message;
    std::optional<http::response_serializer<http::span_body<const char>>> serializer;
    bool keep_alive = false;
};

// waiting_since_ starts at the connect time, so the first request is due within the greet time-out
// counted from the accept.
HttpSession::HttpSession(std::shared_ptr<HallServer::Impl> server, tcp::socket socket, ConnectionId id,
                         std::string peer, std::string address, Admission admission)
    : Peer(*server, id, std::move(peer), std::move(address), admission),
      server_(std::move(server)),
      socket_(std::move(socket)),
      connected_at_(monotonic_seconds()),
      waiting_since_(connected_at_) {
    // Room for a browser's upgrade, taken now, where the session is made
    // (see ws_accept_ready()), not on the loop's thread at the first read.
    buffer_.reserve(kRequestRoom);
}

HttpSession::~HttpSession() = default;

// Socket option errors are ignored through ec. keep_watched() registers the greet deadline before
// the first read is started.
void HttpSession::start() {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    if (limits().socket_send_buffer > 0)
        socket_.set_option(net::socket_base::send_buffer_size(limits().socket_send_buffer), ec);
    log("connected (websocket port)");
    keep_watched();
    read_request();
}

// Called by Peer::close. Errors are ignored because the socket may already be closed or reset.
void HttpSession::shut() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
}

// While a page is written, it must keep moving; between requests, the next
// must come within the greet time-out.
std::optional<double> HttpSession::owed_by() const {
    // For example, with progress_at_ = 100 and a line time-out of 10, a page still being written
    // is owed by 110.
    return response_ ? progress_at_ + limits().line_timeout : waiting_since_ + limits().greet_timeout;
}

// Always closes, and returns false as check_deadline does for a closed peer. The message depends
// on whether a reply was being written.
bool HttpSession::expire_owed(double) {
    close(response_ ? "cut off: page not read within " + seconds_text(limits().line_timeout)
                    : "cut off: no request within " + seconds_text(limits().greet_timeout));
    return false;
}

// A fresh parser is built for each request because a Beast parser handles only one message. With
// body_limit(0), a request carrying a body fails the read and is answered with a 400. The lambda
// holds a shared_ptr so the session outlives the pending read.
void HttpSession::read_request() {
    parser_.emplace();
    parser_->header_limit(limits().http_header_limit);
    parser_->body_limit(0);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_request(ec); });
}

// closed_ is checked first because a deadline may have closed the session while the read was
// pending. A clean end or reset closes quietly. Any other read error, header limit included, gets
// a 400 without keep-alive, so the connection ends once it is written.
void HttpSession::on_request(error_code ec) {
    if (closed_) return;
    if (ec) {
        if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset) {
            close("disconnected");
            return;
        }
        respond_error(400, "Petición no válida.", false);
        log("bad request: " + ec.message());
        return;
    }
    const auto& req = parser_->get();
    // Runs once per connection and before the upgrade, so a WsSession receives the forwarded
    // address and the counted admission.
    if (!admission_.counted) take_forwarded_address(req);
    if (websocket::is_upgrade(req)) {
        upgrade();
        return;
    }
    // This check comes after the upgrade branch, so the 503 only answers page requests. An upgrade
    // carries admission_, refusal included, to the WsSession.
    if (admission_.refusal != nullptr) {
        respond_error(503, admission_.refusal, false);
        return;
    }
    const auto reply = server_->web.get(std::string_view(req.method_string()), std::string_view(req.target()),
                                        std::string_view(req[http::field::accept_encoding]),
                                        std::string_view(req[http::field::if_none_match]));
    // Keep-alive is dropped after a 400 or a 405, so the connection closes once that reply is
    // written.
    const bool keep = req.keep_alive() && reply.status != 400 && reply.status != 405;
    if (reply.status >= 400 && !logged_not_found_) {
        // One line per connection, however many misses it asks for.
        logged_not_found_ = true;
        log(std::string(req.method_string()) + " " + std::string(req.target()) + ": " + std::to_string(reply.status));
    }
    respond(reply, req.method() == http::verb::head, keep);
}

// Behind a trusted proxy the player's address is the one it forwards; only
// then is the connection counted against the cap per address.
void HttpSession::take_forwarded_address(const Request& req) {
    // counted is set before counting, so a later request on this connection does not count again.
    // An empty forwarded address leaves peer_ and address_ unchanged. When the address cap
    // refuses, an earlier refusal text is kept and not replaced.
    admission_.counted = true;
    std::string forwarded = forwarded_address(std::string_view(req["X-Forwarded-For"]));
    if (!forwarded.empty()) {
        peer_ = forwarded + " via " + peer_;
        address_ = forwarded;
    }
    if (!server_->count_address(id_, address_, peer_) && admission_.refusal == nullptr) {
        admission_.refusal = kTooManyFromAddressText;
        server_->refusing_one();
    }
}

// An origin that origin_allowed rejects gets a 403 and the connection closes. After the
// make_shared, socket_, peer_ and address_ have been moved from. The parser's request goes to
// accept(), so nothing later in this object may use them.
void HttpSession::upgrade() {
    auto& req = parser_->get();
    const auto origin = std::string_view(req[http::field::origin]);
    if (!origin_allowed(origin, std::string_view(req[http::field::host]), server_->options.allowed_origins)) {
        log("refused: origin " + std::string(origin) + " not allowed");
        respond_error(403, "Origen no permitido.", false);
        return;
    }
    // The connection goes on as a WebSocket session, with the same id, its
    // admission and its deadline (the handshake within the greet time-out).
    auto ws = std::make_shared<WsSession>(server_, std::move(socket_), id_, std::move(peer_), std::move(address_),
                                          admission_, connected_at_);
    handed_over();
    server_->hand_over(ws);
    ws->accept(parser_->release());
}

// Used only for refusals and bad requests. no-store keeps the error page out of caches.
void HttpSession::respond_error(int status, std::string text, bool keep) {
    WebReply reply;
    reply.status = status;
    reply.content_type = "text/plain; charset=utf-8";
    reply.cache_control = "no-store";
    reply.text = std::move(text) + "\n";  // as WebRoot's own errors
    respond(reply, false, keep);
}

// The body is reply.body when set, otherwise reply.text, except for a 304, which sends none. A
// HEAD reply gets the Content-Length a GET would have sent, but no body. Vary is set together with
// ETag because a target may be served gzipped or plain. progress_at_ is reset and keep_watched()
// is called so the line time-out covers the write from now on.
void HttpSession::respond(const WebReply& reply, bool head, bool keep) {
    auto r = std::make_unique<Response>();
    r->reply = reply;
    r->keep_alive = keep;
    auto& m = r->message;
    m.version(11);
    m.result(static_cast<http::status>(r->reply.status));
    m.set(http::field::server, "ecopista-hall");
    if (!r->reply.content_type.empty()) m.set(http::field::content_type, r->reply.content_type);
    if (!r->reply.cache_control.empty()) m.set(http::field::cache_control, r->reply.cache_control);
    if (!r->reply.etag.empty()) {
        m.set(http::field::etag, r->reply.etag);
        m.set(http::field::vary, "Accept-Encoding");
    }
    if (r->reply.gzip) m.set(http::field::content_encoding, "gzip");
    if (r->reply.status == 405) m.set(http::field::allow, "GET, HEAD");
    m.set("X-Content-Type-Options", "nosniff");
    std::string_view body;
    if (r->reply.body)
        body = *r->reply.body;
    else if (r->reply.status != 304)
        body = r->reply.text;
    if (head) {
        m.content_length(body.size());
    } else {
        m.body() = http::span_body<const char>::value_type(body.data(), body.size());
        m.prepare_payload();
    }
    m.keep_alive(keep);
    r->serializer.emplace(m);
    response_ = std::move(r);
    progress_at_ = monotonic_seconds();
    keep_watched();
    write_response();
}

// Writes one piece at a time. Each piece that completes moves progress_at_, so a slow reader that
// keeps draining is not cut off; only one stalled for a whole line time-out is.
void HttpSession::write_response() {
    http::async_write_some(socket_, *response_->serializer,
                           [self = shared_from_this()](error_code ec, std::size_t) { self->on_response_written(ec); });
}

// When the serializer is done, response_ is released before the next read. waiting_since_ takes
// the finish time: a page that ends at t=50 with a greet time-out of 10 makes the next request due
// by 60.
void HttpSession::on_response_written(error_code ec) {
    if (closed_) return;
    if (ec) {
        close(ec.message());
        return;
    }
    progress_at_ = monotonic_seconds();
    if (!response_->serializer->is_done()) {
        write_response();
        return;
    }
    const bool keep = response_->keep_alive;
    response_.reset();
    if (!keep) {
        close("page served");
        return;
    }
    waiting_since_ = progress_at_;
    read_request();
}

}  // namespace hall
