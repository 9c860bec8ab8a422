#pragma once
// A thread that only makes objects for the loop, so that glibc gives what it
// makes an arena of its own.
//
// glibc hands freed memory back to the system only in whole pages. An
// object that lives for hours, placed between short-lived ones, keeps the
// pages around it resident after a crowd's short-lived objects are gone: a
// 176-byte socket state between two freed handshakes pins 4 KB. Objects of
// one lifetime made on one of these threads sit together in that thread's
// arena instead, away from the players' lasting objects on the loop's.
//
// The loop's thread waits for each job; jobs are short (they make objects,
// or accept what is already waiting), so a wait is a few microseconds. Servers on several threads of one process share an
// arena thread: one job at a time, and each caller waits for its own.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace hall {

class ArenaThread {
public:
    ArenaThread() : worker_([this] { serve(); }) {}
    ~ArenaThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    ArenaThread(const ArenaThread&) = delete;
    ArenaThread& operator=(const ArenaThread&) = delete;

    // Runs `fn` on the thread and returns what it returns (or rethrows what
    // it threw).
    template <class Make>
    auto make(Make&& fn) {
        decltype(fn()) made;
        std::exception_ptr failure;
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return !job_; });
        job_ = [&] {
            try {
                made = fn();
            } catch (...) {
                failure = std::current_exception();
            }
        };
        const std::uint64_t ticket = ++given_;
        wake_.notify_all();
        done_.wait(lock, [&] { return finished_ >= ticket; });
        if (failure) std::rethrow_exception(failure);
        return made;
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || job_; });
            if (stopping_) return;
            job_();
            job_ = nullptr;
            ++finished_;
            done_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void()> job_;
    std::uint64_t given_ = 0;     // jobs handed in
    std::uint64_t finished_ = 0;  // jobs done, in the order given
    bool stopping_ = false;
    std::thread worker_;
};

// Short-lived per-connection state: Beast's streams (they come and go as
// players wake and doze) and the HTTP sessions that read an upgrade.
ArenaThread& passing_arena();

// Asio's per-socket state, which Asio keeps in a pool of its own and never
// frees: made on the loop's thread, a crowd's sockets that never became
// players would pin pages all over the players' heap.
ArenaThread& socket_arena();

}  // namespace hall
