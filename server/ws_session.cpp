#include "ws_session.h"

#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>

#include "hall_server_impl.h"

namespace hall {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

WsSession::WsSession(std::shared_ptr<HallServer::Impl> server, tcp::socket socket, ConnectionId id,
                     std::string peer, std::string address, Admission admission, double connected_at)
    : Peer(*server, id, std::move(peer), std::move(address), admission),
      server_(std::move(server)),
      ws_(std::move(socket)),
      connected_at_(connected_at),
      heard_at_(connected_at) {}

void WsSession::accept(http::request<http::empty_body> req) {
    ws_.next_layer().owned_by(weak_from_this());
    ws_.read_message_max(limits().max_line);
    ws_.auto_fragment(false);
    websocket::stream_base::timeout timeout;
    // Closing handshakes get the line time-out; the opening one is bounded
    // by the greet time-out, kept by the sweep. The pings are the server's
    // keep-alive sweep's (keep_alive()), not a timer of Beast's per player.
    timeout.handshake_timeout = seconds(limits().line_timeout);
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    // A pong (or ping) counts as hearing from the peer.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
    keep_watched();
    ws_.async_accept(req, [self = shared_from_this()](error_code ec) { self->on_accepted(ec); });
    ws_.next_layer().send_now();
}

void WsSession::shut() {
    error_code ec;
    auto& socket = ws_.next_layer().next_layer();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    std::string().swap(message_);
}

std::optional<double> WsSession::owed_by() const {
    if (!open_) return connected_at_ + limits().greet_timeout;
    std::optional<double> at = session_ ? session_->deadline() : std::nullopt;
    if (!message_.empty() && session_ && !session_->finished()) {
        const double message_at = partial_since_ + limits().line_timeout;
        if (!at || message_at < *at) at = message_at;
    }
    return at;
}

bool WsSession::expire_owed(double now) {
    if (!open_) {
        close("cut off: handshake not finished within " + seconds_text(limits().greet_timeout));
        return false;
    }
    auto& out = server_->scratch;
    out = HallSession::Result{};
    if (!message_.empty() && now >= partial_since_ + limits().line_timeout)
        session_->cut_off("Línea sin terminar durante demasiado tiempo. Conexión cerrada.",
                          "cut off: unfinished line held for " + seconds_text(limits().line_timeout), out);
    else
        out = session_->expire(now);
    for (const auto& event : out.events) log(event);
    end_after(out.output, out.events.empty() ? std::string("cut off") : out.events.back(),
              websocket::close_code::policy_error);
    return !closed_;
}

void WsSession::on_accepted(error_code ec) {
    if (closed_) return;
    if (ec) {
        // Beast has answered the handshake (400 or 426) already.
        close("bad handshake: " + ec.message());
        return;
    }
    open_ = true;
    ws_.text(true);
    log("websocket opened");
    if (admission_.refusal != nullptr) {
        const bool full = admission_.refusal == kHallFullText;
        const std::string line = to_line(MessageBuilder("error").with("message", admission_.refusal).message());
        end_after(line, full ? "refused (hall full)" : "refused (too many connections from its address)",
                  full ? websocket::close_code::try_again_later : websocket::close_code::policy_error);
        return;
    }
    session_.emplace(server_->state, id_, limits(), connected_at_);
    keep_watched();
    read_message();
}

// A message arrives in pieces of at most the small buffer above, gathered
// here until its last: an idle player holds no buffer of its own beyond it
// (a growing buffer would be prepared for every pending read).
void WsSession::read_message() {
    ws_.async_read_some(net::buffer(piece_),
                        [self = shared_from_this()](error_code ec, std::size_t n) { self->on_message(ec, n); });
}

void WsSession::keep_alive(double now) {
    if (!open_ || closed_ || parting()) return;
    const double interval = limits().ws_ping_interval;
    if (now - heard_at_ >= 2 * interval) {
        close("cut off: no answer to pings for " + seconds_text(2 * interval));
        return;
    }
    if (now - heard_at_ < interval || pinged_) return;
    pinged_ = true;
    // Beast writes the ping (into the gathering socket, sent at once).
    ws_.async_ping({}, [self = shared_from_this()](error_code) {});
}

void WsSession::heard() {
    heard_at_ = monotonic_seconds();
    pinged_ = false;
}

void WsSession::on_message(error_code ec, std::size_t n) {
    if (closed_ || parting()) return;
    if (!ec) heard();
    if (ec) {
        if (ec == websocket::error::closed)
            close("disconnected");
        else if (ec == websocket::error::message_too_big)
            close("cut off: message too long");  // Beast has sent 1009
        else
            close(ec.message());
        server_->flush_soon();  // the others hear it left
        return;
    }
    if (ws_.got_binary()) {
        std::string().swap(message_);
        end_after({}, "cut off: binary message", websocket::close_code::unknown_data);
        return;
    }
    if (n > limits().max_line - message_.size()) {
        std::string().swap(message_);
        end_after({}, "cut off: message too long", websocket::close_code::too_big);
        return;
    }
    if (!ws_.is_message_done()) {
        if (message_.empty()) partial_since_ = monotonic_seconds();
        message_.append(piece_.data(), n);
        keep_watched();
        read_message();
        return;
    }
    if (message_.empty()) {
        received(std::string_view(piece_.data(), n));
    } else {
        message_.append(piece_.data(), n);
        std::string whole;
        whole.swap(message_);
        received(whole);
    }
    if (!closed_ && !parting()) read_message();
    server_->flush_soon();
}

void WsSession::received(std::string_view message) {
    if (unread() == 0) greeting_allowance_ = 0;  // the greeting has been taken
    auto& out = serve([&](HallSession::Result& result) { session_->request(message, monotonic_seconds(), result); });
    const bool bye = out.close && !out.events.empty() && out.events.back().rfind("bye", 0) == 0;
    if (out.close)
        end_after(out.output, out.events.empty() ? std::string("closed by protocol") : out.events.back(),
                  bye ? websocket::close_code::normal : websocket::close_code::policy_error);
    else
        send_lines(out.output);
    turn_written(out);
    keep_watched();
}

void WsSession::flush() {
    dirty_ = false;
    if (closed_ || outbox_.empty()) return;
    if (unread() == 0) greeting_allowance_ = 0;
    std::string bytes;
    bytes.swap(outbox_);
    send_lines(bytes);
}

// Writes whole lines, one message each, through Beast (its synchronous
// write only appends the frames to the gathering socket: no handler and no
// loop turn per message), then sends them in one go. False (and the
// connection closed) when the player has left too much unread or the
// stream has failed.
bool WsSession::send_lines(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (unread() + bytes.size() > unread_allowed()) {
        close("cut off: not reading its replies");
        return false;
    }
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lf = bytes.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        error_code ec;
        ws_.write(net::buffer(bytes.data() + at, end - at), ec);
        if (ec) {
            close(parting() ? parting_reason() : ec.message());
            return false;
        }
        at = end + 1;
    }
    ws_.next_layer().send_now();
    return true;
}

// Sends `parting` (whole lines), then closes with `code`; the lane is freed
// at once, the connection itself once the close is answered or the line
// time-out has passed.
void WsSession::end_after(std::string_view parting_lines, std::string reason, websocket::close_code code) {
    if (closed_ || parting()) return;
    if (!send_lines(parting_lines)) return;
    if (session_) {
        auto freed = session_->disconnected();
        if (!freed.empty()) reason += ", lane " + std::to_string(freed.front()) + " freed";
    }
    close_code_ = code;
    start_parting(std::move(reason));
    send_close();
}

void WsSession::send_close() {
    if (closing_) return;
    closing_ = true;
    // The peer's answer to the close is waited for briefly: a browser
    // answers at once, and one that does not owes nothing more.
    auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeout.handshake_timeout = seconds(std::min(limits().close_wait, limits().line_timeout));
    timeout.idle_timeout = websocket::stream_base::none();
    ws_.set_option(timeout);
    ws_.async_close(websocket::close_reason(close_code_), [self = shared_from_this()](error_code) {
        self->close(self->parting_reason());
        self->server_->flush_outboxes();
    });
}

}  // namespace hall
