#include "desktop/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's write end, for the handler; -1 while no instance listens.
std::atomic<int> signal_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

// Async-signal-safe: one write(2) of one byte, errno left as it was.
extern "C" void forward_stop_signal(int signal_number) {
    const int saved = errno;
    const int fd = signal_pipe.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal_number);
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Written by the destructor to end the watcher; no signal has number 0.
constexpr unsigned char STOP_BYTE = 0;

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    // A flood of signals fills the pipe at worst; the handler never blocks.
    ::fcntl(write_fd_, F_SETFL, ::fcntl(write_fd_, F_GETFL) | O_NONBLOCK);
    signal_pipe.store(write_fd_);
    watcher_ = std::thread([this] { watch(); });

    struct sigaction action {};
    action.sa_handler = forward_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    active_ = true;
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
        if (::sigaction(SIGNALS[i], &action, &previous_[i]) != 0) {
            for (std::size_t j = 0; j < i; ++j) ::sigaction(SIGNALS[j], &previous_[j], nullptr);
            active_ = false;
            break;
        }
    }
}

StopSignals::~StopSignals() {
    if (active_) {
        for (std::size_t i = 0; i < std::size(SIGNALS); ++i) ::sigaction(SIGNALS[i], &previous_[i], nullptr);
    }
    signal_pipe.store(-1);
    if (watcher_.joinable()) {
        const unsigned char stop = STOP_BYTE;
        // The pipe holds at most a few pending signals, so there is room.
        while (::write(write_fd_, &stop, 1) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
}

void StopSignals::watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(read_fd_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == STOP_BYTE) return;
        if (on_signal_) on_signal_(byte);
    }
}
