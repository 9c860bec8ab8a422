#pragma once
// Loopback helpers for the multiplayer tests: a blocking test socket, a
// listener the test drives by hand, and the hall server running in-process on
// an ephemeral port. Every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "hall_server.h"
#include "support/manual_scheduler.h"

namespace hall_test {

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline std::uint16_t local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A connected blocking socket with line-oriented helpers.
class TestSocket {
public:
    explicit TestSocket(int fd) : fd_(fd) {}
    TestSocket(TestSocket&& o) noexcept : fd_(o.fd_), buffer_(std::move(o.buffer_)) { o.fd_ = -1; }
    ~TestSocket() { if (fd_ >= 0) ::close(fd_); }

    static TestSocket connect_to(std::uint16_t port, int rcvbuf = 0) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        auto a = loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
        return TestSocket(fd);
    }

    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

    bool send_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Next line without its line feed, or nothing on end of stream or after
    // `timeout_ms`.
    std::optional<std::string> read_line(int timeout_ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            auto lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return line;
            }
            if (!fill(deadline)) return std::nullopt;
        }
    }

    // Reads until the peer closes; returns everything read, or nothing when
    // the stream did not end in time.
    std::optional<std::string> read_to_end(int timeout_ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!eof_) {
            if (!fill(deadline) && !eof_) return std::nullopt;
        }
        std::string all = std::move(buffer_);
        buffer_.clear();
        return all;
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (eof_) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;  // end of stream or reset: either way nothing more comes
            return false;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string buffer_;
    bool eof_ = false;
};

// A listening socket on 127.0.0.1 that accepts only when the test says so.
class TestListener {
public:
    explicit TestListener(int backlog = 8) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto a = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, backlog);
        port_ = local_port(fd_);
    }
    ~TestListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

    std::optional<TestSocket> accept(int timeout_ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return std::nullopt;
        return TestSocket(c);
    }

private:
    int fd_;
    std::uint16_t port_;
};

// Runs the hall server on its own thread, on ephemeral loopback ports. Every
// test connection comes from 127.0.0.1, so the cap per address is lifted
// unless the test keeps it.
class RunningHall {
public:
    explicit RunningHall(hall::HallServerOptions options = {}, bool keep_address_cap = false) {
        options.host = "127.0.0.1";
        options.port = 0;
        options.ws_port = 0;
        if (!keep_address_cap) options.limits.max_per_address = 0;
        server_ = std::make_unique<hall::HallServer>(io_, options, &log_);
        port_ = server_->port();
        ws_port_ = server_->ws_port();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~RunningHall() { stop(); }

    void stop() {
        if (!thread_.joinable()) return;
        boost::asio::post(io_, [this] {
            server_->stop();
            io_.stop();
        });
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    std::uint16_t ws_port() const { return ws_port_; }
    // The server's log; read it only after stop().
    std::string log() const { return log_.str(); }
    // The server's log so far, read on the server's own thread while it
    // runs; nothing if the loop does not answer within the time given.
    std::optional<std::string> log_so_far(int timeout_ms = 5000) {
        auto done = std::make_shared<std::promise<std::string>>();
        auto text = done->get_future();
        boost::asio::post(io_, [this, done] { done->set_value(log_.str()); });
        if (text.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return std::nullopt;
        return text.get();
    }
    // Runs `fn` on the server's own thread and returns what it returns;
    // nothing if the loop does not answer within the time given.
    template <class Fn>
    auto on_loop(Fn fn, int timeout_ms = 5000) -> std::optional<decltype(fn(std::declval<hall::HallServer&>()))> {
        using Result = decltype(fn(std::declval<hall::HallServer&>()));
        auto done = std::make_shared<std::promise<Result>>();
        auto result = done->get_future();
        boost::asio::post(io_, [this, done, fn] { done->set_value(fn(*server_)); });
        if (result.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return std::nullopt;
        return result.get();
    }
    // Waits (bounded) until the log holds `needle`; returns the log then.
    std::optional<std::string> wait_for_log(const std::string& needle, int timeout_ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            auto text = log_so_far();
            if (text && text->find(needle) != std::string::npos) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    boost::asio::io_context io_{1};
    std::ostringstream log_;
    std::unique_ptr<hall::HallServer> server_;
    std::uint16_t port_ = 0;
    std::uint16_t ws_port_ = 0;
    std::thread thread_;
};

// Runs posted callbacks until `done()` holds or `timeout_ms` passes.
inline bool pump_until(ManualScheduler& ui, const std::function<bool()>& done, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        ui.run_posted();
        if (done()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ui.wait_for_post(left);
    }
}

}  // namespace hall_test
