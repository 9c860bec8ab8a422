#pragma once
// The scheduler, clock and entropy of the browser page. The page has no loop
// of its own: every task is a browser timeout, and a posted task is a 0 ms
// timeout, which the browser runs after the current event has returned.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/clock.h"
#include "base/scheduler.h"

class WebScheduler final : public Scheduler {
public:
    WebScheduler() = default;
    ~WebScheduler() override;
    WebScheduler(const WebScheduler&) = delete;
    WebScheduler& operator=(const WebScheduler&) = delete;

    TaskId call_later(int delay_ms, std::function<void()> fn) override;
    void cancel(TaskId id) override;
    // The page has one thread, so "any thread" is this one.
    void post(std::function<void()> fn) override { call_later(0, std::move(fn)); }

private:
    struct Task {
        WebScheduler* owner;
        TaskId id;
        long timeout = 0;  // the browser's handle
        std::function<void()> fn;
    };
    static void fire(void* task);

    TaskId next_id_ = 1;
    // The browser holds a pointer to each Task until it fires or is cleared.
    std::map<TaskId, std::unique_ptr<Task>> tasks_;
};

// performance.now(), in seconds.
class WebClock final : public MonotonicClock {
public:
    double now() const override;
};

// 64 bits from crypto.getRandomValues, to seed the game's random source.
std::uint64_t web_entropy_seed();
