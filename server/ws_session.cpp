#include "ws_session.h"

#include <netinet/tcp.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

#include "arena_thread.h"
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

// The upgrade a waking player's new stream is accepted with. Valid, so
// Beast opens the stream; its answer is swallowed (see wake()).
const http::request<http::empty_body>& wake_request() {
    static const http::request<http::empty_body> req = [] {
        http::request<http::empty_body> r(http::verb::get, "/", 11);
        r.set(http::field::host, "hall");
        r.set(http::field::upgrade, "websocket");
        r.set(http::field::connection, "Upgrade");
        r.set(http::field::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAAAA==");
        r.set(http::field::sec_websocket_version, "13");
        return r;
    }();
    return req;
}

}  // namespace

// Beast's stream state (about 2.6 KB a player, most of it its read buffer)
// comes and goes as players wake and doze, while the rest of a player stays
// for as long as it is in: it is made in the arena of passing things, whose
// pages go back whole once their players doze.
std::unique_ptr<WsSession::Awake> WsSession::make_awake() {
    return passing_arena().make([this] { return std::make_unique<Awake>(socket_); });
}

WsSession::WsSession(std::shared_ptr<HallServer::Impl> server, tcp::socket socket, ConnectionId id,
                     std::string peer, std::string address, Admission admission, double connected_at)
    : Peer(*server, id, std::move(peer), std::move(address), admission),
      server_(std::move(server)),
      socket_(std::move(socket)),
      awake_(make_awake()),
      connected_at_(connected_at),
      heard_at_(connected_at) {}

void WsSession::configure() {
    auto& ws = this->ws();
    ws.next_layer().owned_by(weak_from_this());
    ws.read_message_max(limits().max_line);
    ws.auto_fragment(false);
    websocket::stream_base::timeout timeout;
    // Closing handshakes get the line time-out; the opening one is bounded
    // by the greet time-out, kept by the sweep. The pings are the server's
    // keep-alive sweep's (keep_alive()), not a timer of Beast's per player.
    timeout.handshake_timeout = seconds(limits().line_timeout);
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws.set_option(timeout);
    // A pong (or ping) counts as hearing from the peer.
    ws.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
    ws.text(true);
}

void WsSession::accept(http::request<http::empty_body> req) {
    configure();
    keep_watched();
    // Beast's answer goes into the gathering socket, which never blocks, so
    // the accept is done at once. It is done with the passing things (see
    // passing_arena()): the answer's fields and writer are gone as soon as
    // it is sent, and made on the loop's thread they would leave holes
    // among the players' lasting objects.
    error_code ec;
    passing_arena().make([&] {
        ws().accept(req, ec);
        return true;
    });
    ws().next_layer().send_now();
    on_accepted(ec);
}

void WsSession::keep_drowsy() {
    if (drowsy_listed_ || closed_ || !awake_) return;
    drowsy_listed_ = true;
    server_->watch_drowsy(id_);
}

bool WsSession::doze_if_quiet() {
    if (closed_ || !awake_ || dozing_off_) {
        drowsy_listed_ = false;
        return false;
    }
    if (std::exchange(stirred_, false)) return true;
    // Only between messages, with Beast's read buffer empty and nothing of
    // ours in hand or on its way: then the stream holds nothing to lose.
    // (A cancelled read fails Beast's stream, so this is decided first.)
    if (!open_ || parting() || closing_ || !message_.empty() || !ws().is_message_done() ||
        !ws().next_layer().settled() || !ws().next_layer().reading_afresh())
        return true;
    dozing_off_ = true;
    drowsy_listed_ = false;
    error_code ec;
    socket_.cancel(ec);  // Beast's read ends with operation_aborted: see on_message()
    return false;
}

// Dozing: the socket waits to be readable in the server's own poll set, as
// a TCP player's does, with no buffer, no stream and no pending operation.
// Nothing is allocated here: whatever a crowd dozing off allocated would
// land in the holes its walk-in left all over the heap and keep those pages.
void WsSession::wait_readable() {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = static_cast<Peer*>(this);
    if (::epoll_ctl(hall_.poller.native_handle(), EPOLL_CTL_ADD, socket_.native_handle(), &ev) != 0) {
        close("cannot watch the socket: " + std::system_category().message(errno));
        return;
    }
    polled_ = true;
    server_->dozed(true);
}

void WsSession::on_events(std::uint32_t) {
    if (closed_ || awake_) return;
    auto keep = shared_from_this();
    wake();  // Beast's read then takes the bytes, the end or the error
}

// A new stream over the same socket, open as the first one was: Beast's
// synchronous accept of a fixed upgrade request writes its 101 answer into
// the gathering socket, which throws it away (the player had its answer
// long ago); nothing else is ever swallowed.
void WsSession::wake() {
    if (awake_ || closed_) return;
    if (std::exchange(polled_, false)) {
        ::epoll_ctl(hall_.poller.native_handle(), EPOLL_CTL_DEL, socket_.native_handle(), nullptr);
        server_->dozed(false);
    }
    error_code ec;
    awake_ = make_awake();
    configure();
    auto& gathering = ws().next_layer();
    gathering.swallow(true);
    ws().accept(wake_request(), ec);
    gathering.swallow(false);
    if (ec) {
        close("cannot wake the stream: " + ec.message());
        return;
    }
    stirred_ = true;
    read_message();
    keep_drowsy();
}

void WsSession::shut() {
    if (std::exchange(polled_, false)) server_->dozed(false);  // closing the socket leaves the poll set
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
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
    keep_drowsy();
}

void* WsSession::OpRoom::allocate(std::size_t n) {
    if (!taken_ && n <= bytes_.size()) {
        taken_ = true;
        return bytes_.data();
    }
    return ::operator new(n);
}

void WsSession::OpRoom::deallocate(void* p, std::size_t) {
    if (p == bytes_.data()) {
        taken_ = false;
        return;
    }
    ::operator delete(p);
}

// A message arrives in pieces of at most the small buffer above, gathered
// here until its last: an idle player holds no buffer of its own beyond it
// (a growing buffer would be prepared for every pending read).
void WsSession::read_message() {
    // Asio frees the operation's memory before it calls on_message(), so a
    // player may doze (drop its Awake, room and all) in there.
    ws().async_read_some(net::buffer(awake_->piece),
                         net::bind_allocator(RoomAllocator<char>(&awake_->read_room),
                                             [self = shared_from_this()](error_code ec, std::size_t n) {
                                                 self->on_message(ec, n);
                                             }));
}

void WsSession::keep_alive(double now) {
    if (!open_ || closed_ || parting()) return;
    const double interval = limits().ws_ping_interval;
    if (now - heard_at_ >= 2 * interval) {
        close("cut off: no answer to pings for " + seconds_text(2 * interval));
        return;
    }
    if (now - heard_at_ < interval || pinged_ || dozing_off_) return;
    wake();
    if (closed_) return;
    pinged_ = true;
    stirred_ = true;
    // Beast writes the ping (into the gathering socket, sent at once).
    ws().async_ping({}, [self = shared_from_this()](error_code) {});
}

void WsSession::heard() {
    heard_at_ = monotonic_seconds();
    pinged_ = false;
    stirred_ = true;
}

void WsSession::on_message(error_code ec, std::size_t n) {
    if (closed_ || parting()) return;
    if (std::exchange(dozing_off_, false)) {
        if (ec == net::error::operation_aborted && awake_->ws.next_layer().settled()) {
            // Our own cancel: nothing was read, and Beast's buffer was empty.
            awake_.reset();
            if (outbox_.empty())
                wait_readable();
            else
                flush();  // news gathered meanwhile: it wakes the player
            return;
        }
        // Bytes came first: it stays awake. News held back meanwhile is no
        // longer on the server's flush list, so it goes now, before the reply.
        keep_drowsy();
        flush();
        if (closed_) {
            server_->flush_soon();  // the others hear it left
            return;
        }
    }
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
    if (ws().got_binary()) {
        std::string().swap(message_);
        end_after({}, "cut off: binary message", websocket::close_code::unknown_data);
        return;
    }
    if (n > limits().max_line - message_.size()) {
        std::string().swap(message_);
        end_after({}, "cut off: message too long", websocket::close_code::too_big);
        return;
    }
    const char* piece = awake_->piece.data();
    if (!ws().is_message_done()) {
        if (message_.empty()) partial_since_ = monotonic_seconds();
        message_.append(piece, n);
        keep_watched();
        read_message();
        return;
    }
    if (message_.empty()) {
        received(std::string_view(piece, n));
    } else {
        message_.append(piece, n);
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
    // While the stream is being let go, the news waits (on_message()).
    if (closed_ || outbox_.empty() || dozing_off_) return;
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
    wake();
    if (closed_) return false;
    stirred_ = true;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lf = bytes.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        error_code ec;
        ws().write(net::buffer(bytes.data() + at, end - at), ec);
        if (ec) {
            close(parting() ? parting_reason() : ec.message());
            return false;
        }
        at = end + 1;
    }
    ws().next_layer().send_now();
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
    wake();
    if (closed_) return;
    closing_ = true;
    // The peer's answer to the close is waited for briefly: a browser
    // answers at once, and one that does not owes nothing more.
    auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeout.handshake_timeout = seconds(std::min(limits().close_wait, limits().line_timeout));
    timeout.idle_timeout = websocket::stream_base::none();
    ws().set_option(timeout);
    ws().async_close(websocket::close_reason(close_code_), [self = shared_from_this()](error_code) {
        self->close(self->parting_reason());
        self->server_->flush_outboxes();
    });
}

}  // namespace hall
