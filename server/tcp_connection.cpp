#include "tcp_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "hall_server_impl.h"

namespace hall {

namespace {

std::string errno_text(int e) { return std::system_category().message(e); }

// Full reads of one connection in one turn before the others get theirs.
constexpr int kReadsPerTurn = 4;

}  // namespace

TcpConnection::TcpConnection(HallServer::Impl& server, int fd, ConnectionId id, std::string peer,
                             std::string address, Admission admission)
    : Peer(server, id, std::move(peer), std::move(address), admission), fd_(fd) {
    session_.emplace(server.state, id, server.limits, monotonic_seconds());
    lines_.emplace(*session_, server.limits);
}

TcpConnection::~TcpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool TcpConnection::start() {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int sndbuf = limits().socket_send_buffer;
    if (sndbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    log("connected");
    if (!poll_for(EPOLLIN)) {
        close("cannot watch the socket: " + errno_text(errno));
        return false;
    }
    keep_watched();
    return true;
}

void TcpConnection::flush() {
    dirty_ = false;
    if (closed_ || outbox_.empty()) return;
    // The buffer goes with the turn: an idle player keeps none.
    std::string bytes;
    bytes.swap(outbox_);
    write(bytes);
}

void TcpConnection::shut() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);  // also leaves the poll set
    fd_ = -1;
    std::string().swap(pending_);
}

void TcpConnection::on_events(std::uint32_t events) {
    if (!closed_ && (events & EPOLLOUT)) on_writable();
    if (closed_) return;
    if (parting()) {
        // Only the parting reply is owed, and nobody is there to read it.
        if (events & (EPOLLHUP | EPOLLERR)) close("disconnected");
        return;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) on_readable();
}

std::optional<double> TcpConnection::owed_by() const { return lines_->deadline(); }

bool TcpConnection::expire_owed(double now) {
    auto result = lines_->expire(now);
    for (const auto& event : result.events) log(event);
    // The player owes us data and may not read at all: the parting line
    // gets one non-blocking try, and the connection goes at once.
    if (!result.output.empty() && pending_.empty())
        ::send(fd_, result.output.data(), result.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(result.events.empty() ? std::string("cut off") : result.events.back());
    return false;
}

// Which readiness the poll set reports for this socket: input while the
// player may still send, room for output while replies wait.
bool TcpConnection::poll_for(std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = static_cast<Peer*>(this);
    const int op = polled_ == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(hall_.poller.native_handle(), op, fd_, &ev) != 0) return false;
    polled_ = events;
    return true;
}

void TcpConnection::on_readable() {
    auto& buf = hall_.read_buffer;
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
        if (closed_ || parting() || static_cast<std::size_t>(n) < buf.size()) return;
    }
}

void TcpConnection::received(std::string_view bytes) {
    auto& out = serve([&](HallSession::Result& result) { lines_->feed(bytes, monotonic_seconds(), result); });
    if (out.close) start_parting(out.events.empty() ? "closed by protocol" : out.events.back());
    const bool written = write(out.output);
    if (written && pending_.empty()) greeting_allowance_ = 0;
    turn_written(out);
    if (!written) return;
    if (parting()) {
        // Nothing more is read; only the parting reply is still owed.
        if (pending_.empty() || !poll_for(EPOLLOUT)) {
            close(parting_reason());
            return;
        }
    }
    keep_watched();
}

// Writes `bytes` now as far as the socket takes them and keeps the rest for
// when it has room again. False (and the connection closed) on a write
// error or when the player has left too much unread.
bool TcpConnection::write(std::string_view bytes) {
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
bool TcpConnection::send_some(std::string_view bytes, std::size_t& sent) {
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

void TcpConnection::on_writable() {
    std::size_t sent = 0;
    if (!send_some(pending_, sent)) return;
    pending_.erase(0, sent);
    if (!pending_.empty()) return;
    std::string().swap(pending_);
    greeting_allowance_ = 0;  // the greeting has been read
    if (parting()) {
        close(parting_reason());
        return;
    }
    if (!poll_for(EPOLLIN)) close("cannot watch the socket: " + errno_text(errno));
}

}  // namespace hall
