#pragma once
// Test doubles for the time seams: a clock that only moves when told, and a
// scheduler whose timers fire when the test advances that clock. Nothing in a
// test waits real time.

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"

class ManualClock final : public MonotonicClock {
public:
    explicit ManualClock(double start = 1000.0) : now_(start) {}
    double now() const override { return now_; }
    void set(double seconds) { now_ = seconds; }
    void advance(double seconds) { now_ += seconds; }

private:
    double now_;
};

class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(ManualClock& clock) : clock_(clock) {}

    TaskId call_later(int delay_ms, std::function<void()> fn) override {
        TaskId id = next_id_++;
        // Ties fire in the order they were scheduled (ids grow).
        timers_.emplace(Key{now_ms_ + (delay_ms < 0 ? 0 : delay_ms), id}, std::move(fn));
        return id;
    }

    void cancel(TaskId id) override {
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->first.second == id) { timers_.erase(it); return; }
    }

    void post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(fn));
        }
        posted_cv_.notify_all();
    }

    // Runs everything posted so far, and what those tasks post in turn.
    // Returns how many tasks ran.
    int run_posted() {
        int ran = 0;
        for (;;) {
            std::vector<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex_);
                batch.swap(posted_);
            }
            if (batch.empty()) return ran;
            for (auto& fn : batch) { fn(); ++ran; }
        }
    }

    // Blocks (real time, bounded) until another thread posts something; for
    // tests of code with background threads. Returns false on time-out.
    bool wait_for_post(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::unique_lock lock(mutex_);
        return posted_cv_.wait_for(lock, limit, [&] { return !posted_.empty(); });
    }

    // Moves time forward by `ms`, firing due timers in time order; the clock
    // reads each timer's due time while it runs. Posted tasks run first and
    // after every timer.
    void advance(int ms) {
        std::int64_t end = now_ms_ + ms;
        run_posted();
        for (;;) {
            auto it = timers_.begin();
            if (it == timers_.end() || it->first.first > end) break;
            std::int64_t due = it->first.first;
            auto fn = std::move(it->second);
            timers_.erase(it);
            clock_.advance(static_cast<double>(due - now_ms_) / 1000.0);
            now_ms_ = due;
            fn();
            run_posted();
        }
        clock_.advance(static_cast<double>(end - now_ms_) / 1000.0);
        now_ms_ = end;
    }

    // Forgets every pending timer and posted task, as the program's scheduler
    // does when its window is destroyed.
    void drop_pending() {
        timers_.clear();
        std::lock_guard lock(mutex_);
        posted_.clear();
    }

    std::size_t pending_timers() const { return timers_.size(); }
    std::int64_t now_ms() const { return now_ms_; }

private:
    using Key = std::pair<std::int64_t, TaskId>;
    ManualClock& clock_;
    std::int64_t now_ms_ = 0;
    TaskId next_id_ = 1;
    std::map<Key, std::function<void()>> timers_;
    std::mutex mutex_;
    std::condition_variable posted_cv_;
    std::vector<std::function<void()>> posted_;
};
