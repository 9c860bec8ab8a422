// The hall's WebSocket port: browsers fetch the web edition's files here and
// open the hall over a WebSocket, one JSON object per text message, handed to
// the same HallSession as a line on the TCP port. Beast does the HTTP and
// WebSocket framing, the close codes of malformed frames and the keep-alive
// pings; this file keeps the hall's own limits on top of it.

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "hall_server_impl.h"
#include "hall_ws_text.h"

namespace hall {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Request line and headers of one HTTP request, in bytes; a browser's are
// well under 2 KiB.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// Connections past the hall's cap kept only to be told so, at most.
constexpr std::size_t kRefusingSlack = 256;
// Seconds a closing handshake the server started waits for the peer's close.
constexpr double kCloseWait = 1.0;

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", s);
    return buf;
}

// The socket under the hall's WebSocket stream. Beast writes one message at
// a time, and a listener that hears several events in a turn would cost one
// send each (and one packet, and one wake-up of the player); the TCP port
// sends them in one. So the frames Beast writes are gathered here, and while
// the connection holds them (a run of messages being written) they go out
// in one send when it lets go; other writes (Beast's pings, pongs, closes)
// go out once the handlers already due have run. Order is kept and Beast
// sees each write done at once; what has not reached the kernel yet counts
// as unread for the hall's bound on it.
class GatheringSocket {
public:
    using executor_type = tcp::socket::executor_type;
    explicit GatheringSocket(tcp::socket socket) : socket_(std::move(socket)) {}
    executor_type get_executor() { return socket_.get_executor(); }
    tcp::socket& next_layer() { return socket_; }

    // Pending sends keep `owner` (what holds this socket) alive.
    void owned_by(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
    std::size_t unsent() const { return staged_.size() + sending_.size(); }
    void hold() { holding_ = true; }
    void let_go() {
        holding_ = false;
        send();
    }
    // Runs `then` once everything written so far has gone to the kernel (or
    // failed to).
    void when_sent(std::function<void()> then) {
        on_sent_ = std::move(then);
        send();
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                std::size_t n = 0;
                if (!failed_) {
                    for (auto it = net::buffer_sequence_begin(b); it != net::buffer_sequence_end(b); ++it) {
                        const net::const_buffer piece = *it;
                        staged_.append(static_cast<const char*>(piece.data()), piece.size());
                        n += piece.size();
                    }
                    if (!holding_) send_soon();
                }
                net::post(socket_.get_executor(), beast::bind_handler(std::move(handler), failed_, n));
            },
            token, buffers);
    }

private:
    void send_soon() {
        if (send_posted_) return;
        send_posted_ = true;
        net::post(socket_.get_executor(), [this, keep = owner_.lock()] {
            send_posted_ = false;
            send();
        });
    }

    void send() {
        if (sending_now_) return;
        if (staged_.empty() || failed_) {
            // Nothing in hand: an idle player keeps no buffer.
            std::string().swap(staged_);
            std::string().swap(sending_);
            if (on_sent_) std::exchange(on_sent_, nullptr)();
            return;
        }
        if (holding_) return;
        sending_.swap(staged_);
        staged_.clear();
        sending_now_ = true;
        net::async_write(socket_, net::buffer(sending_), [this, keep = owner_.lock()](error_code ec, std::size_t) {
            sending_now_ = false;
            sending_.clear();
            if (ec) failed_ = ec;  // later writes fail with it; the reads see the connection go
            send();
        });
    }

    tcp::socket socket_;
    std::weak_ptr<void> owner_;
    std::string staged_;   // written by Beast, not yet sent
    std::string sending_;  // being sent
    bool holding_ = false;
    bool send_posted_ = false;
    bool sending_now_ = false;
    error_code failed_;
    std::function<void()> on_sent_;
};

// Beast's closing handshake ends with a teardown of the socket: only once
// the gathered frames (its close among them) have gone.
template <class Handler>
void async_teardown(beast::role_type role, GatheringSocket& socket, Handler&& handler) {
    auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    socket.when_sent([role, &socket, shared] { websocket::async_teardown(role, socket.next_layer(), std::move(*shared)); });
}

}  // namespace

class WsConnection final : public Peer, public std::enable_shared_from_this<WsConnection> {
public:
    WsConnection(std::shared_ptr<HallServer::Impl> server, tcp::socket socket, ConnectionId id, std::string peer,
                 std::string address, bool counted, const char* refusal)
        : Peer(*server, id),
          server_(std::move(server)),
          ws_(std::move(socket)),
          peer_(std::move(peer)),
          address_(std::move(address)),
          counted_(counted),
          refusal_(refusal),
          connected_at_(monotonic_seconds()),
          stage_since_(connected_at_),
          assembler_(server_->options.limits.max_line) {}

    void start() {
        ws_.next_layer().owned_by(weak_from_this());
        auto& sock = raw();
        error_code ec;
        sock.set_option(tcp::no_delay(true), ec);
        if (server_->options.socket_send_buffer > 0)
            sock.set_option(net::socket_base::send_buffer_size(server_->options.socket_send_buffer), ec);
        log("connected (websocket port)");
        keep_watched();
        read_request();
    }

    void flush() override {
        dirty_ = false;
        if (closed_ || outbox_.empty()) return;
        std::string bytes;
        bytes.swap(outbox_);
        if (enqueue(bytes)) pump();
    }

    void close(const std::string& reason) override {
        if (closed_) return;
        closed_ = true;
        std::string text = "closed (" + reason + ")";
        if (session_) {
            auto freed = session_->disconnected();
            if (!freed.empty()) text += ", lane " + std::to_string(freed.front()) + " freed";
        }
        log(text);
        error_code ec;
        raw().shutdown(tcp::socket::shutdown_both, ec);
        raw().close(ec);
        // What a pending operation may still touch (the message being
        // written, the request being read, the page being sent) goes with
        // the connection once its last handler has run.
        std::string().swap(outbox_);
        std::string().swap(pending_);
        if (counted_) server_->uncount_address(address_);
        if (refusal_ != nullptr) --server_->refusing;
        server_->forget(id_);
    }

private:
    enum class Stage { http, upgrading, open };

    bool expire(double now) override {
        switch (stage_) {
        case Stage::http:
            close(response_ ? "cut off: page not read within " + seconds_text(server_->options.limits.line_timeout)
                            : "cut off: no request within " + seconds_text(server_->options.limits.greet_timeout));
            return false;
        case Stage::upgrading:
            close("cut off: handshake not finished within " + seconds_text(server_->options.limits.greet_timeout));
            return false;
        case Stage::open:
            break;
        }
        if (close_after_) {
            close(close_reason_ + "; parting reply not read");
            return false;
        }
        auto result = session_->expire(now);
        for (const auto& event : result.events) log(event);
        end_after(result.output, result.events.empty() ? std::string("cut off") : result.events.back(),
                  websocket::close_code::policy_error);
        return !closed_;
    }

    void log(const std::string& text) override { server_->log_line(id_, peer_, text); }

    std::size_t unread() const override {
        return pending_.size() + (in_flight_.size() - in_at_) + ws_.next_layer().unsent();
    }

    // The pages are written straight to the socket, the WebSocket's frames
    // through the gathering above it.
    tcp::socket& raw() { return ws_.next_layer().next_layer(); }

    std::optional<double> deadline() const override {
        const auto& limits = server_->options.limits;
        switch (stage_) {
        case Stage::http:
            // While a page is written, it must keep moving; between requests,
            // the next must come within the greet time-out.
            return response_ ? progress_at_ + limits.line_timeout : stage_since_ + limits.greet_timeout;
        case Stage::upgrading:
            return connected_at_ + limits.greet_timeout;
        case Stage::open:
            break;
        }
        std::optional<double> at = session_ ? session_->deadline() : std::nullopt;
        if (close_after_ && (!at || drain_deadline_ < *at)) at = drain_deadline_;
        return at;
    }

    // ---- HTTP --------------------------------------------------------------

    void read_request() {
        if (!http_buffer_) http_buffer_ = std::make_unique<beast::flat_buffer>();
        parser_ = std::make_unique<http::request_parser<http::empty_body>>();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(0);
        http::async_read(raw(), *http_buffer_, *parser_,
                         [self = shared_from_this()](error_code ec, std::size_t) { self->on_request(ec); });
    }

    void on_request(error_code ec) {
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
        if (!counted_) take_forwarded_address(req);
        if (websocket::is_upgrade(req)) {
            upgrade();
            return;
        }
        if (refusal_ != nullptr) {
            respond_error(503, refusal_, false);
            return;
        }
        const auto reply = server_->web.get(std::string_view(req.method_string()), std::string_view(req.target()),
                                            std::string_view(req[http::field::accept_encoding]),
                                            std::string_view(req[http::field::if_none_match]));
        const bool keep = req.keep_alive() && reply.status != 400 && reply.status != 405;
        if (reply.status >= 400 && !logged_not_found_) {
            // One line per connection, however many misses it asks for.
            logged_not_found_ = true;
            log(std::string(req.method_string()) + " " + std::string(req.target()) + ": " +
                std::to_string(reply.status));
        }
        respond(reply, req.method() == http::verb::head, keep);
    }

    // Behind a trusted proxy the player's address is the one it forwards;
    // only then is the connection counted against the cap per address.
    void take_forwarded_address(const http::request<http::empty_body>& req) {
        counted_ = true;
        std::string forwarded = forwarded_address(std::string_view(req["X-Forwarded-For"]));
        if (!forwarded.empty()) {
            peer_ = forwarded + " via " + peer_;
            address_ = forwarded;
        }
        if (!server_->count_address(id_, address_, peer_) && refusal_ == nullptr) {
            refusal_ = kTooManyFromAddressText;
            ++server_->refusing;
        }
    }

    struct Response {
        WebReply reply;
        http::response<http::span_body<const char>> message;
        std::optional<http::response_serializer<http::span_body<const char>>> serializer;
        bool keep_alive = false;
    };

    void respond_error(int status, std::string text, bool keep) {
        WebReply reply;
        reply.status = status;
        reply.content_type = "text/plain; charset=utf-8";
        reply.cache_control = "no-store";
        reply.text = std::move(text) + "\n";  // as WebRoot's own errors
        respond(reply, false, keep);
    }

    void respond(const WebReply& reply, bool head, bool keep) {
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

    void write_response() {
        http::async_write_some(raw(), *response_->serializer,
                               [self = shared_from_this()](error_code ec, std::size_t) { self->on_response_written(ec); });
    }

    void on_response_written(error_code ec) {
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
        stage_since_ = progress_at_;
        read_request();
    }

    // ---- WebSocket ---------------------------------------------------------

    void upgrade() {
        const auto& req = parser_->get();
        const auto origin = std::string_view(req[http::field::origin]);
        if (!origin_allowed(origin, std::string_view(req[http::field::host]), server_->options.allowed_origins)) {
            log("refused: origin " + std::string(origin) + " not allowed");
            respond_error(403, "Origen no permitido.", false);
            return;
        }
        stage_ = Stage::upgrading;
        const auto& limits = server_->options.limits;
        ws_.read_message_max(limits.max_line);
        ws_.auto_fragment(false);
        websocket::stream_base::timeout timeout;
        // Closing handshakes get the line time-out; the opening one is
        // bounded by the greet time-out, kept by the sweep.
        timeout.handshake_timeout = seconds(limits.line_timeout);
        // Beast pings after half of this with nothing received, and closes
        // after the whole with nothing (not even the pong).
        timeout.idle_timeout = seconds(2 * server_->options.ws_ping_interval);
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.async_accept(req, [self = shared_from_this()](error_code ec) { self->on_accepted(ec); });
    }

    void on_accepted(error_code ec) {
        if (closed_) return;
        if (ec) {
            // Beast has answered the handshake (400 or 426) already.
            close("bad handshake: " + ec.message());
            return;
        }
        stage_ = Stage::open;
        http_buffer_.reset();
        parser_.reset();
        ws_.text(true);
        log("websocket opened");
        if (refusal_ != nullptr) {
            const std::string line = to_line(MessageBuilder("error").with("message", refusal_).message());
            end_after(line,
                      refusal_ == kHallFullText ? std::string("refused (hall full)")
                                                : std::string("refused (too many connections from its address)"),
                      refusal_ == kHallFullText ? websocket::close_code::try_again_later
                                                : websocket::close_code::policy_error);
            return;
        }
        session_.emplace(server_->state, id_, server_->options.limits, connected_at_);
        keep_watched();
        read_message();
    }

    // A message arrives in pieces of at most the small buffer below, each
    // handed on at once: an idle player holds no buffer of its own beyond it
    // (a growing buffer would be prepared for every pending read).
    void read_message() {
        ws_.async_read_some(net::buffer(piece_), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->on_message(ec, n);
        });
    }

    void on_message(error_code ec, std::size_t n) {
        if (closed_ || close_after_) return;
        if (ec) {
            if (ec == websocket::error::closed)
                close("disconnected");
            else if (ec == websocket::error::message_too_big)
                close("cut off: message too long");  // Beast has sent 1009
            else if (ec == beast::error::timeout)
                close("cut off: no answer to pings for " + seconds_text(2 * server_->options.ws_ping_interval));
            else
                close(ec.message());
            server_->flush_soon();  // the others hear it left
            return;
        }
        auto& line = server_->ws_line;
        line.clear();
        const auto verdict =
            assembler_.take(std::string_view(piece_.data(), n), ws_.got_binary(), ws_.is_message_done(), line);
        if (verdict == WsLineAssembler::Verdict::binary) {
            end_now("cut off: binary message", websocket::close_code::unknown_data);
            return;
        }
        if (verdict == WsLineAssembler::Verdict::too_big) {
            end_now("cut off: message too long", websocket::close_code::too_big);
            return;
        }
        received(line);
        if (!closed_ && !close_after_) read_message();
        server_->flush_soon();
    }

    void received(std::string_view bytes) {
        auto& out = feed(*session_, bytes);
        const bool bye = out.close && !out.events.empty() && out.events.back().rfind("bye", 0) == 0;
        if (out.close)
            end_after(out.output, out.events.empty() ? std::string("closed by protocol") : out.events.back(),
                      bye ? websocket::close_code::normal : websocket::close_code::policy_error);
        else if (enqueue(out.output))
            pump();
        if (out.output.capacity() > kKeptScratch) std::string().swap(out.output);
        keep_watched();
    }

    // Sends `parting` (whole lines), then closes with `code`; the lane is
    // freed at once, the connection itself once the close is answered or
    // the line time-out has passed.
    void end_after(std::string_view parting, std::string reason, websocket::close_code code) {
        if (closed_ || close_after_) return;
        if (!enqueue(parting)) return;
        close_after_ = true;
        close_reason_ = std::move(reason);
        close_code_ = code;
        drain_deadline_ = monotonic_seconds() + server_->options.limits.line_timeout;
        if (session_) {
            auto freed = session_->disconnected();
            if (!freed.empty()) close_reason_ += ", lane " + std::to_string(freed.front()) + " freed";
        }
        keep_watched();
        pump();
    }

    void end_now(std::string reason, websocket::close_code code) {
        std::string().swap(pending_);
        end_after({}, std::move(reason), code);
    }

    // Queues whole lines for writing; false (and the connection closed)
    // when the player has left too much unread.
    bool enqueue(std::string_view bytes) {
        if (bytes.empty()) return true;
        if (unread() + bytes.size() > unread_allowed()) {
            close("cut off: not reading its replies");
            return false;
        }
        pending_.append(bytes);
        return true;
    }

    // Writes the queued lines one message each, in order, then the close
    // when one is owed. Lines queued meanwhile wait in `pending_`, so the
    // bytes being written never move.
    void pump() {
        if (writing_ || closed_ || stage_ != Stage::open) return;
        if (in_at_ >= in_flight_.size()) {
            in_at_ = 0;
            in_flight_.clear();
            if (pending_.empty()) {
                std::string().swap(in_flight_);
                std::string().swap(pending_);
                greeting_allowance_ = 0;  // the greeting has been taken
                ws_.next_layer().let_go();
                if (close_after_) send_close();
                return;
            }
            // The run so far goes out in one send, the next is gathered.
            ws_.next_layer().let_go();
            in_flight_.swap(pending_);
        }
        const auto lf = in_flight_.find('\n', in_at_);
        const std::size_t end = lf == std::string::npos ? in_flight_.size() : lf;
        ws_.next_layer().hold();
        writing_ = true;
        ws_.async_write(net::buffer(in_flight_.data() + in_at_, end - in_at_),
                        [self = shared_from_this(), next = end + 1](error_code ec, std::size_t) {
                            self->writing_ = false;
                            if (self->closed_) return;
                            if (ec) {
                                self->close(self->close_after_ ? self->close_reason_ : ec.message());
                                return;
                            }
                            self->in_at_ = next;
                            self->pump();
                        });
    }

    void send_close() {
        if (closing_) return;
        closing_ = true;
        // The peer's answer to the close is waited for briefly: a browser
        // answers at once, and one that does not owes nothing more.
        auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeout.handshake_timeout = seconds(std::min(kCloseWait, server_->options.limits.line_timeout));
        timeout.idle_timeout = websocket::stream_base::none();
        ws_.set_option(timeout);
        ws_.async_close(websocket::close_reason(close_code_),
                        [self = shared_from_this()](error_code) {
                            self->close(self->close_reason_);
                            self->server_->flush_outboxes();
                        });
    }

    std::shared_ptr<HallServer::Impl> server_;  // kept alive while handlers are pending
    websocket::stream<GatheringSocket> ws_;
    std::string peer_;
    std::string address_;
    bool counted_;            // against the cap per address
    const char* refusal_;     // why it is only told and closed; null for a player
    double connected_at_;
    Stage stage_ = Stage::http;
    double stage_since_;      // when the HTTP request being awaited was due to start
    double progress_at_ = 0;  // the page being written last moved then
    std::unique_ptr<beast::flat_buffer> http_buffer_;
    std::unique_ptr<http::request_parser<http::empty_body>> parser_;
    std::unique_ptr<Response> response_;
    bool logged_not_found_ = false;

    std::optional<HallSession> session_;
    WsLineAssembler assembler_;
    std::array<char, 256> piece_;  // requests are a few dozen bytes
    std::string pending_;     // lines waiting for the message being written
    std::string in_flight_;   // lines being written, one message each
    std::size_t in_at_ = 0;   // start of the next line in in_flight_
    bool writing_ = false;
    bool closing_ = false;    // the close frame is on its way
    double drain_deadline_ = 0.0;
    std::string close_reason_;
    websocket::close_code close_code_ = websocket::close_code::normal;
};

void HallServer::Impl::ws_start() {
    tcp::endpoint endpoint(net::ip::make_address(options.host), options.ws_port);
    ws_acceptor.open(endpoint.protocol());
    ws_acceptor.set_option(tcp::acceptor::reuse_address(true));
    ws_acceptor.bind(endpoint);
    ws_acceptor.listen(net::socket_base::max_listen_connections);
    ws_accept();
}

void HallServer::Impl::ws_accept() {
    if (stopped) return;
    ws_acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
        if (self->stopped || ec == net::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or memory: back off briefly.
            self->log_line(0, "-", "accept failed on the websocket port: " + ec.message());
            self->ws_retry.expires_after(std::chrono::milliseconds(100));
            self->ws_retry.async_wait([self](error_code timer_error) {
                if (!timer_error) self->ws_accept();
            });
            return;
        }
        self->ws_admit(std::move(socket));
        self->retired.clear();
        self->ws_accept();
    });
}

void HallServer::Impl::ws_admit(tcp::socket socket) {
    error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return;  // gone already
    std::string address = remote.address().to_string();
    std::string peer = address + ":" + std::to_string(remote.port());
    const ConnectionId id = next_id++;
    // Past the hall's cap a newcomer is still told why, over the protocol it
    // speaks, once it has said which; beyond that slack it is dropped.
    if (connections.size() >= options.max_connections + kRefusingSlack) {
        log_line(id, peer, "refused (hall full), dropped");
        return;
    }
    const char* refusal = nullptr;
    bool counted = false;
    if (players_open() >= options.max_connections) {
        refusal = kHallFullText;
        log_line(id, peer, "refused (hall full)");
    } else if (!is_trusted_proxy(remote.address())) {
        counted = true;
        if (!count_address(id, address, peer)) {
            refusal = kTooManyFromAddressText;
            if (addresses[address].open > 2 * options.max_per_address) {
                uncount_address(address);
                return;
            }
        }
    }
    auto conn = std::make_shared<WsConnection>(shared_from_this(), std::move(socket), id, std::move(peer),
                                               std::move(address), counted, refusal);
    connections.emplace(id, conn);
    if (refusal != nullptr) ++refusing;
    peak_connections = std::max(peak_connections, connections.size());
    conn->start();
}

}  // namespace hall
