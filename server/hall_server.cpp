#include "hall_server.h"
#include "hall_server_impl.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>

namespace hall {

using boost::asio::ip::tcp;

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = -1;
    statm >> size >> resident;
    return resident < 0 ? -1 : resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string errno_text(int e) { return std::system_category().message(e); }

// Full reads of one connection in one turn before the others get theirs.
constexpr int kReadsPerTurn = 4;

}  // namespace

void Peer::gather(std::string_view line, bool droppable) {
    if (closed_ || close_after_) return;
    const std::size_t waiting = unread() + outbox_.size();
    if (droppable &&
        (waiting >= hall_.options.limits.footstep_output || waiting + line.size() > unread_allowed()))
        return;
    if (outbox_.empty() && !dirty_) {
        dirty_ = true;
        hall_.dirty.push_back(id_);
    }
    outbox_.append(line);
}

bool Peer::check_deadline(double now) {
    if (closed_) return false;
    auto at = deadline();
    if (!at) {
        watched_ = false;
        return false;
    }
    if (now < *at) return true;
    return expire(now);
}

std::size_t Peer::unread_allowed() const { return hall_.options.limits.max_output + greeting_allowance_; }

void Peer::keep_watched() {
    if (watched_ || closed_ || !deadline()) return;
    watched_ = true;
    hall_.watch(id_);
}

HallSession::Result& Peer::feed(HallSession& session, std::string_view bytes) {
    auto& out = hall_.scratch;
    const bool was_greeted = session.greeted();
    out.output.clear();
    // What others did earlier in this turn goes before the replies.
    if (!outbox_.empty()) {
        out.output.swap(outbox_);
        outbox_.clear();
    }
    out.events.clear();
    out.close = false;
    session.feed(bytes, monotonic_seconds(), out);
    if (!was_greeted && session.greeted()) greeting_allowance_ = out.output.size();
    for (const auto& event : out.events)
        if (worth_logging(event)) log(event);
    return out;
}

bool Peer::worth_logging(const std::string& event) {
    if (event.find(" denied: player ") == std::string::npos) return true;
    if (player_refusal_logged_) return false;
    player_refusal_logged_ = true;
    return true;
}

// A player on the TCP port: one JSON object per line.
class Connection final : public Peer {
public:
    Connection(HallServer::Impl& server, int fd, ConnectionId id, std::string peer, std::string address)
        : Peer(server, id),
          server_(server),
          fd_(fd),
          session_(server.state, id, server.options.limits, monotonic_seconds()),
          peer_(std::move(peer)),
          address_(std::move(address)) {}
    ~Connection() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // False (and nothing left open) when the socket cannot join the poll set.
    bool start() {
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (server_.options.socket_send_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &server_.options.socket_send_buffer,
                         sizeof server_.options.socket_send_buffer);
        log("connected");
        if (!poll_for(EPOLLIN)) {
            close("cannot watch the socket: " + errno_text(errno));
            return false;
        }
        keep_watched();
        return true;
    }

    void flush() override {
        dirty_ = false;
        if (closed_ || outbox_.empty()) return;
        // The buffer goes with the turn: an idle player keeps none.
        std::string bytes;
        bytes.swap(outbox_);
        write(bytes);
    }

    void close(const std::string& reason) override {
        if (closed_) return;
        closed_ = true;
        auto freed = session_.disconnected();
        std::string text = "closed (" + reason + ")";
        if (!freed.empty()) text += ", lane " + std::to_string(freed.front()) + " freed";
        log(text);
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);  // also leaves the poll set
        fd_ = -1;
        std::string().swap(pending_);
        std::string().swap(outbox_);
        server_.uncount_address(address_);
        server_.forget(session_.id());
    }

    void on_events(std::uint32_t events) {
        if (!closed_ && (events & EPOLLOUT)) on_writable();
        if (closed_) return;
        if (close_after_) {
            // Only the parting reply is owed, and nobody is there to read it.
            if (events & (EPOLLHUP | EPOLLERR)) close("disconnected");
            return;
        }
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) on_readable();
    }

    // The earlier of the session's deadline and, while a parting reply is
    // being written, the time by which it must have gone out.
    std::optional<double> deadline() const override {
        auto at = session_.deadline();
        if (close_after_ && (!at || drain_deadline_ < *at)) at = drain_deadline_;
        return at;
    }

    bool expire(double now) override {
        if (close_after_) {
            close("cut off: parting reply not read");
            return false;
        }
        auto result = session_.expire(now);
        for (const auto& event : result.events) log(event);
        // The player owes us data and may not read at all: the parting line
        // gets one non-blocking try, and the connection goes at once.
        if (!result.output.empty() && pending_.empty())
            ::send(fd_, result.output.data(), result.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(result.events.empty() ? std::string("cut off") : result.events.back());
        return false;
    }

private:
    void log(const std::string& text) override { server_.log_line(session_.id(), peer_, text); }

    // Which readiness the poll set reports for this socket: input while the
    // player may still send, room for output while replies wait.
    bool poll_for(std::uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.ptr = this;
        const int op = polled_ == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if (::epoll_ctl(server_.poller.native_handle(), op, fd_, &ev) != 0) return false;
        polled_ = events;
        return true;
    }

    void on_readable() {
        if (close_after_) return;
        auto& buf = server_.read_buffer;
        // A player with more than this waiting is served again on the next
        // turn (the poll set is level-triggered), after the others.
        for (int turn = 0; turn < kReadsPerTurn; ++turn) {
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) close(errno_text(errno));
                return;
            }
            if (n == 0) {
                close("disconnected");
                return;
            }
            received(std::string_view(buf.data(), static_cast<std::size_t>(n)));
            if (closed_ || close_after_ || static_cast<std::size_t>(n) < buf.size()) return;
        }
    }

    std::size_t unread() const override { return pending_.size(); }

    void received(std::string_view bytes) {
        auto& out = feed(session_, bytes);
        if (out.close) {
            close_after_ = true;
            close_reason_ = out.events.empty() ? "closed by protocol" : out.events.back();
        }
        const bool written = write(out.output);
        if (written && pending_.empty()) greeting_allowance_ = 0;
        // A flood's worth of replies is not kept for everyone after it.
        if (out.output.capacity() > kKeptScratch) std::string().swap(out.output);
        if (!written) return;
        if (close_after_) {
            if (pending_.empty()) {
                close(close_reason_);
                return;
            }
            // Nothing more is read; only the parting reply is still owed.
            if (!poll_for(EPOLLOUT)) {
                close(close_reason_);
                return;
            }
            drain_deadline_ = monotonic_seconds() + server_.options.limits.line_timeout;
        }
        keep_watched();
    }

    // Writes `bytes` now as far as the socket takes them and keeps the rest
    // for when it has room again. False (and the connection closed) on a
    // write error or when the player has left too much unread.
    bool write(std::string_view bytes) {
        if (bytes.empty()) return true;
        if (!pending_.empty()) {
            // Already waiting for room: keep the order.
            if (pending_.size() + bytes.size() > unread_allowed()) {
                close("cut off: not reading its replies");
                return false;
            }
            pending_.append(bytes);
            return true;
        }
        std::size_t sent = 0;
        if (!send_some(bytes, sent)) return false;
        if (sent == bytes.size()) return true;
        if (bytes.size() - sent > unread_allowed()) {
            close("cut off: not reading its replies");
            return false;
        }
        pending_.assign(bytes.substr(sent));
        if (!poll_for(polled_ | EPOLLOUT)) {
            close("cannot watch the socket: " + errno_text(errno));
            return false;
        }
        return true;
    }

    // One non-blocking send; adds what went to `sent`. False (and the
    // connection closed) on an error other than a full socket.
    bool send_some(std::string_view bytes, std::size_t& sent) {
        for (;;) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
                return true;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            close(errno_text(errno));
            return false;
        }
    }

    void on_writable() {
        std::size_t sent = 0;
        if (!send_some(pending_, sent)) return;
        pending_.erase(0, sent);
        if (!pending_.empty()) return;
        std::string().swap(pending_);
        greeting_allowance_ = 0;  // the greeting has been read
        if (close_after_) {
            close(close_reason_);
            return;
        }
        if (!poll_for(EPOLLIN)) close("cannot watch the socket: " + errno_text(errno));
    }

    HallServer::Impl& server_;
    int fd_;
    HallSession session_;
    std::string peer_;
    std::string address_;     // counted against the cap per address
    std::string pending_;     // replies the socket had no room for, in order
    std::uint32_t polled_ = 0;  // events asked of the poll set; 0 before joining it
    double drain_deadline_ = 0.0;
    std::string close_reason_;
};

HallServer::Impl::Impl(boost::asio::io_context& context, HallServerOptions opts, std::ostream* log_stream)
    : io(context),
      options(std::move(opts)),
      log(log_stream),
      acceptor(context),
      ws_acceptor(context),
      poller(context),
      retry(context),
      ws_retry(context),
      sweep_timer(context),
      release_timer(context),
      state(HallPlan{options.halls, options.lanes, options.hall_players}),
      web(options.web_root),
      read_buffer(64 * 1024) {
    state.set_outbox(this);
    for (const auto& proxy : options.trusted_proxies) trusted.push_back(boost::asio::ip::make_address(proxy));
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "epoll_create1");
    poller.assign(fd);
}

void HallServer::Impl::start() {
    tcp::endpoint endpoint(boost::asio::ip::make_address(options.host), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(boost::asio::socket_base::max_listen_connections);
    acceptor.non_blocking(true);
    ws_start();
    wait_for_players();
    wait_for_events();
    arm_sweep();
}

bool HallServer::Impl::count_address(ConnectionId id, const std::string& address, const std::string& peer) {
    auto& entry = addresses[address];
    ++entry.open;
    if (options.max_per_address == 0 || entry.open <= options.max_per_address) return true;
    if (!entry.refusal_logged) {
        entry.refusal_logged = true;
        log_line(id, peer,
                 "refused: more than " + std::to_string(options.max_per_address) + " connections from " + address +
                     " (further refusals of this address are not logged while it has connections open)");
    }
    return false;
}

void HallServer::Impl::uncount_address(const std::string& address) {
    auto it = addresses.find(address);
    if (it == addresses.end()) return;
    if (--it->second.open == 0) addresses.erase(it);
}

bool HallServer::Impl::is_trusted_proxy(const boost::asio::ip::address& peer) const {
    return std::find(trusted.begin(), trusted.end(), peer) != trusted.end();
}

void HallServer::Impl::wait_for_players() {
    if (stopped) return;
    acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
        if (self->stopped || ec == boost::asio::error::operation_aborted) return;
        self->accept_ready();
    });
}

void HallServer::Impl::accept_ready() {
    // A crowd arriving at once is let in a batch at a time, between turns of
    // serving those already in.
    for (int i = 0; i < 256; ++i) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&addr), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // Out of descriptors or memory: back off briefly instead of
            // spinning on a listen queue that cannot be served.
            log_line(0, "-", "accept failed: " + errno_text(errno));
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([self = shared_from_this()](const boost::system::error_code& timer_error) {
                if (!timer_error) self->wait_for_players();
            });
            return;
        }
        std::string peer = "?";
        std::string address = "?";
        char host[INET6_ADDRSTRLEN] = "";
        if (addr.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
            if (::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host))
                peer = (address = host) + ":" + std::to_string(ntohs(a->sin_port));
        } else if (addr.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
            if (::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host))
                peer = (address = host) + ":" + std::to_string(ntohs(a->sin6_port));
        }
        const ConnectionId id = next_id++;
        auto refuse = [&](const char* text) {
            const std::string line = to_line(MessageBuilder("error").with("message", text).message());
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
        };
        if (players_open() >= options.max_connections) {
            refuse(kHallFullText);
            log_line(id, peer, "refused (hall full)");
            continue;
        }
        const bool within_cap = count_address(id, address, peer);
        if (!within_cap) {
            uncount_address(address);
            refuse(kTooManyFromAddressText);
            continue;
        }
        auto conn = std::make_shared<Connection>(*this, fd, id, std::move(peer), std::move(address));
        Connection* raw = conn.get();
        connections.emplace(id, std::move(conn));
        peak_connections = std::max(peak_connections, connections.size());
        raw->start();
    }
    retired.clear();
    wait_for_players();
}

void HallServer::Impl::wait_for_events() {
    if (stopped) return;
    poller.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                      [self = shared_from_this()](const boost::system::error_code& ec) {
                          if (self->stopped || ec) return;
                          self->serve_events();
                      });
}

void HallServer::Impl::serve_events() {
    epoll_event events[256];
    const int n = ::epoll_wait(poller.native_handle(), events, 256, 0);
    for (int i = 0; i < n; ++i) static_cast<Connection*>(events[i].data.ptr)->on_events(events[i].events);
    flush_outboxes();
    retired.clear();
    wait_for_events();
}

void HallServer::Impl::arm_sweep() {
    // A tenth of the shorter time-out, so a cut-off comes at most 10 % late;
    // never busier than every 10 ms nor lazier than every second.
    const double shorter = std::min(options.limits.greet_timeout, options.limits.line_timeout);
    const double interval = std::clamp(shorter / 10.0, 0.01, 1.0);
    sweep_timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval)));
    sweep_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec || self->stopped) return;
        self->sweep();
        self->arm_sweep();
    });
}

void HallServer::Impl::sweep() {
    const double now = monotonic_seconds();
    std::size_t kept = 0;
    // check_deadline may close connections (erasing them from the map) but
    // never adds to the list while it runs.
    for (std::size_t i = 0; i < watched.size(); ++i) {
        auto it = connections.find(watched[i]);
        if (it == connections.end()) continue;
        if (it->second->check_deadline(now)) watched[kept++] = watched[i];
    }
    watched.resize(kept);
    state.tick(now, options.limits);
    flush_outboxes();
    retired.clear();
}

void HallServer::Impl::deliver(ConnectionId to, std::string_view line, bool droppable) {
    auto it = connections.find(to);
    if (it != connections.end()) it->second->gather(line, droppable);
}

void HallServer::Impl::flush_outboxes() {
    // Writing may close a connection, and a closing player's news goes to
    // others: keep going until nothing is left.
    while (!dirty.empty()) {
        std::vector<ConnectionId> batch;
        batch.swap(dirty);
        for (ConnectionId id : batch) {
            auto it = connections.find(id);
            if (it != connections.end()) it->second->flush();
        }
    }
}

void HallServer::Impl::flush_soon() {
    if (flush_posted || dirty.empty()) return;
    flush_posted = true;
    boost::asio::post(io, [self = shared_from_this()] {
        self->flush_posted = false;
        if (!self->stopped) self->flush_outboxes();
    });
}

void HallServer::Impl::forget(ConnectionId id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    retired.push_back(std::move(it->second));
    connections.erase(it);
    if (stopped || release_pending || options.release_after_leaving == 0) return;
    if (peak_connections - connections.size() < options.release_after_leaving) return;
    // Wait for the crowd to finish leaving, then release in one go.
    release_pending = true;
    release_timer.expires_after(std::chrono::seconds(1));
    release_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        self->release_pending = false;
        if (!ec && !self->stopped) self->release_memory();
    });
}

void HallServer::Impl::release_memory() {
    const long before = resident_kib();
    const std::size_t left = peak_connections - connections.size();
    connections.rehash(0);  // the bucket array sized for the crowd
    watched.shrink_to_fit();
    std::string().swap(scratch.output);
    std::vector<std::string>().swap(scratch.events);
    // Freed connections leave holes all over the heap: hand every whole free
    // page back, not only the top of the heap.
    ::malloc_trim(0);
    peak_connections = connections.size();
    log_line(0, "-", "memory released after " + std::to_string(left) + " connections closed: resident " +
                         std::to_string(before) + " -> " + std::to_string(resident_kib()) + " KiB");
}

HallServer::HallServer(boost::asio::io_context& io, HallServerOptions options, std::ostream* log)
    : impl_(std::make_shared<Impl>(io, std::move(options), log)) {
    impl_->start();
}

HallServer::~HallServer() { stop(); }

std::uint16_t HallServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::uint16_t HallServer::ws_port() const { return impl_->ws_acceptor.local_endpoint().port(); }

void HallServer::say_goodbye(const std::string& text) {
    if (impl_->stopped) return;
    const std::string line = to_line(MessageBuilder("error").with("message", text).message());
    for (auto& [id, conn] : impl_->connections) conn->gather(line, false);
    impl_->flush_outboxes();
}

void HallServer::stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    impl_->ws_acceptor.close(ec);
    impl_->retry.cancel();
    impl_->ws_retry.cancel();
    impl_->sweep_timer.cancel();
    impl_->release_timer.cancel();
    std::vector<std::shared_ptr<Peer>> open;  // close() edits the map
    for (auto& [id, conn] : impl_->connections) open.push_back(conn);
    for (auto& conn : open) conn->close("server stopping");
    impl_->retired.clear();
    impl_->poller.close(ec);
}

std::size_t HallServer::connection_count() const { return impl_->connections.size(); }

}  // namespace hall
