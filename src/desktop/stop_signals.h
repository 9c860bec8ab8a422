#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into an ordinary call on a thread of our
// own, so the program can end the way it ends when its window is closed.
//
// The signal handler itself only writes the signal number into a pipe (an
// async-signal-safe write); a watcher thread reads the pipe and calls
// `on_signal` with the number, once per signal received. The callback runs on
// the watcher thread: it must hand the work over (for example by posting it
// to the user-interface thread) rather than do it there.
//
// One instance at a time. While it lives the three signals no longer end the
// process; its destructor restores the handling found at construction.

#include <csignal>
#include <functional>
#include <iterator>
#include <thread>

class StopSignals {
public:
    static constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

    explicit StopSignals(std::function<void(int)> on_signal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the pipe or the handlers could not be set up; the signals
    // then keep the handling they had.
    bool active() const { return active_; }

private:
    void watch();

    std::function<void(int)> on_signal_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    bool active_ = false;
    struct sigaction previous_[std::size(SIGNALS)] = {};
    std::thread watcher_;
};
