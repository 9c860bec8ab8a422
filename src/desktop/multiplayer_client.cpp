#include "desktop/multiplayer_client.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

struct MultiplayerClient::State {
    explicit State(Scheduler& scheduler) : ui(scheduler) {
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~State() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    Scheduler& ui;

    // Set once by close() on the user-interface thread. Workers post only
    // while holding post_mutex and seeing it false, so once close() has
    // returned nothing new reaches the scheduler; callbacks already queued
    // check it again when they run.
    std::atomic<bool> closing{false};
    std::mutex post_mutex;

    // Readable once close() has been called: wakes a worker blocked in poll().
    int wake_fd = -1;

    // Lines waiting for the send worker; an empty optional is the end marker.
    std::mutex out_mutex;
    std::condition_variable out_cv;
    std::deque<std::optional<std::string>> outbox;
    bool outbox_closed = false;

    // The connected socket is shared by the send and receive workers; the
    // last of the two to finish closes it, so neither ever uses a closed (and
    // possibly reused) descriptor.
    std::atomic<int> socket_users{0};

    // Touched on the user-interface thread only.
    ConnectedFn on_connected;
    MessageFn on_message;
    ErrorFn on_error;
};

namespace {

using State = MultiplayerClient::State;
using Clock = std::chrono::steady_clock;

// Posts `call` to the user-interface thread unless the client is closing.
template <typename Fn>
void post_if_open(const std::shared_ptr<State>& s, Fn call) {
    std::lock_guard lock(s->post_mutex);
    if (s->closing.load()) return;
    s->ui.post([s, call = std::move(call)]() mutable {
        if (s->closing.load()) return;
        call(*s);
    });
}

void post_error(const std::shared_ptr<State>& s, std::string text) {
    post_if_open(s, [text = std::move(text)](State& st) {
        // Called through a copy: the owner may close or destroy the client
        // from inside its callback, which clears the stored one.
        auto fn = st.on_error;
        if (fn) fn(text);
    });
}

std::string os_error(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

void release_socket(const std::shared_ptr<State>& s, int fd) {
    if (s->socket_users.fetch_sub(1) == 1) ::close(fd);
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Send workers still running, process-wide, for finish_sending(). Never
// destroyed: detached workers may still end while the program exits.
struct SendersRunning {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};
SendersRunning& senders_running() {
    static auto* senders = new SendersRunning;
    return *senders;
}

void count_sender(int change) {
    SendersRunning& senders = senders_running();
    std::lock_guard lock(senders.mutex);
    senders.count += change;
    if (senders.count == 0) senders.ended.notify_all();
}

void send_worker(std::shared_ptr<State> s, int fd) {
    struct Uncount {
        ~Uncount() { count_sender(-1); }
    } uncount;
    for (;;) {
        std::optional<std::string> item;
        {
            std::unique_lock lock(s->out_mutex);
            s->out_cv.wait(lock, [&] { return !s->outbox.empty(); });
            item = std::move(s->outbox.front());
            s->outbox.pop_front();
        }
        if (!item) {
            // Everything queued before close() is written: end our side. The
            // receive worker closes the socket once the peer has closed its
            // side too, or the grace period is over.
            ::shutdown(fd, SHUT_WR);
            break;
        }
        if (!write_all(fd, *item)) break;  // the receiver reports the failure
    }
    release_socket(s, fd);
}

void receive_worker(std::shared_ptr<State> s, int fd) {
    hall::LineFramer framer(MultiplayerClient::MAX_LINE);
    std::vector<char> buf(MultiplayerClient::RECV_BUFFER);
    std::vector<std::string> lines;
    std::string error;
    bool grace = false;
    Clock::time_point deadline{};
    for (;;) {
        if (!grace && s->closing.load()) {
            grace = true;
            deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(MultiplayerClient::CLOSE_GRACE));
        }
        int timeout_ms = -1;
        if (grace) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            timeout_ms = static_cast<int>(left);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {s->wake_fd, POLLIN, 0}};
        int r = ::poll(fds, grace ? 1 : 2, timeout_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            error = os_error("poll", errno);
            break;
        }
        if (r == 0) continue;
        if (fds[0].revents == 0) continue;  // only the wake-up: closing is now set
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n == 0) {
            error = "el servidor cerró la conexión";
            break;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error = os_error("recv", errno);
            break;
        }
        if (grace) continue;  // nobody listens any more
        lines.clear();
        const bool ok = framer.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), lines);
        for (auto& line : lines) {
            auto msg = hall::decode_line(line);
            if (!msg) continue;
            post_if_open(s, [m = std::move(*msg)](State& st) {
                auto fn = st.on_message;  // see post_error
                if (fn) fn(m);
            });
        }
        if (!ok) {
            error = "línea demasiado larga del servidor";
            break;
        }
    }
    if (!error.empty()) post_error(s, error);
    // Unblocks a send worker stuck on a stalled peer; harmless otherwise.
    ::shutdown(fd, SHUT_RDWR);
    release_socket(s, fd);
}

// Opens a TCP connection within `timeout` seconds. Returns the connected
// (blocking) socket, or -1 with `error` set, or -1 with `error` empty when
// close() interrupted the attempt.
int open_connection(const std::shared_ptr<State>& s, const std::string& host, int port, double timeout,
                    std::string& error) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = std::string("getaddrinfo: ") + ::gai_strerror(rc);
        return -1;
    }
    error = "no hay direcciones para " + host;
    int result = -1;
    for (addrinfo* ai = found; ai != nullptr && result < 0; ai = ai->ai_next) {
        if (s->closing.load()) { error.clear(); break; }
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) { error = os_error("socket", errno); continue; }
        int err = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) < 0) {
            err = errno;
            if (err == EINPROGRESS) {
                err = 0;
                for (;;) {
                    auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                    if (left <= 0) { err = ETIMEDOUT; break; }
                    pollfd fds[2] = {{fd, POLLOUT, 0}, {s->wake_fd, POLLIN, 0}};
                    int r = ::poll(fds, 2, static_cast<int>(left));
                    if (r < 0 && errno == EINTR) continue;
                    if (r < 0) { err = errno; break; }
                    if (fds[1].revents != 0) { err = ECANCELED; break; }
                    if (fds[0].revents != 0) {
                        socklen_t len = sizeof err;
                        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
                        break;
                    }
                }
            }
        }
        if (err == 0) {
            int flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            result = fd;
        } else {
            ::close(fd);
            if (err == ECANCELED) { error.clear(); break; }
            error = os_error("connect", err);
            if (err == ETIMEDOUT) break;  // the time limit covers every address
        }
    }
    ::freeaddrinfo(found);
    return result;
}

void connect_worker(std::shared_ptr<State> s, std::string host, int port, double timeout) {
    std::string error;
    int fd = open_connection(s, host, port, timeout, error);
    if (fd < 0) {
        if (!error.empty()) post_error(s, error);
        return;
    }
    std::lock_guard lock(s->post_mutex);
    if (s->closing.load()) {
        // Completed after close(): nobody wants it.
        ::close(fd);
        return;
    }
    // Counted before the owner can hear of the connection, so that
    // finish_sending() never misses a sender about to start.
    count_sender(+1);
    // Posted before the workers start, so the owner hears of the connection
    // before any message that arrives on it.
    s->ui.post([s] {
        if (s->closing.load()) return;
        auto fn = s->on_connected;  // see post_error
        if (fn) fn();
    });
    s->socket_users.store(2);
    try {
        std::thread(send_worker, s, fd).detach();
    } catch (const std::system_error&) {
        count_sender(-1);
        s->socket_users.store(1);
        // Without a sender the receiver alone owns the socket.
    }
    try {
        std::thread(receive_worker, s, fd).detach();
    } catch (const std::system_error&) {
        // Never silent: the owner must learn that the connection is unusable.
        s->ui.post([s] {
            if (s->closing.load()) return;
            auto fn = s->on_error;  // see post_error
            if (fn) fn("no se pudo iniciar el receptor");
        });
        ::shutdown(fd, SHUT_RDWR);
        release_socket(s, fd);
    }
}

}  // namespace

MultiplayerClient::MultiplayerClient(Scheduler& ui) : state_(std::make_shared<State>(ui)) {}

MultiplayerClient::~MultiplayerClient() { close(); }

void MultiplayerClient::connect(const std::string& host, int port, ConnectedFn on_connected,
                                MessageFn on_message, ErrorFn on_error) {
    if (started_ || state_->closing.load()) return;
    started_ = true;
    state_->on_connected = std::move(on_connected);
    state_->on_message = std::move(on_message);
    state_->on_error = std::move(on_error);
    try {
        std::thread(connect_worker, state_, host, port, connect_timeout_).detach();
    } catch (const std::system_error& e) {
        auto s = state_;
        std::string text = std::string("no se pudo iniciar la conexión: ") + e.what();
        post_error(s, text);
    }
}

void MultiplayerClient::connect_address(const std::string& address, ConnectedFn on_connected, MessageFn on_message,
                                        ErrorFn on_error) {
    if (auto where = hall::split_tcp_address(address)) {
        connect(where->first, where->second, std::move(on_connected), std::move(on_message), std::move(on_error));
        return;
    }
    if (started_ || state_->closing.load()) return;
    started_ = true;
    state_->on_error = std::move(on_error);
    post_error(state_, "dirección del servidor no válida: " + address);
}

void MultiplayerClient::send(const Message& payload) {
    std::string line = hall::to_line(payload);
    {
        std::lock_guard lock(state_->out_mutex);
        if (state_->outbox_closed) return;
        state_->outbox.emplace_back(std::move(line));
    }
    state_->out_cv.notify_one();
}

void MultiplayerClient::close() {
    {
        std::lock_guard lock(state_->post_mutex);
        if (state_->closing.load()) return;
        state_->closing.store(true);
    }
    // Callbacks only ever run on this thread, and every queued one checks
    // `closing` first, so they can be dropped right away.
    state_->on_connected = nullptr;
    state_->on_message = nullptr;
    state_->on_error = nullptr;
    {
        std::lock_guard lock(state_->out_mutex);
        state_->outbox_closed = true;
        state_->outbox.emplace_back(std::nullopt);
    }
    state_->out_cv.notify_one();
    if (state_->wake_fd >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(state_->wake_fd, &one, sizeof one);
    }
}

bool MultiplayerClient::closing() const { return state_->closing.load(); }

bool MultiplayerClient::finish_sending(std::chrono::milliseconds limit) {
    SendersRunning& senders = senders_running();
    std::unique_lock lock(senders.mutex);
    return senders.ended.wait_for(lock, limit, [&] { return senders.count == 0; });
}
