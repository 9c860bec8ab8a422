#pragma once
// Timer seam of the user-interface thread. Each host backs it with its own
// event loop's one-shot timers and posted calls (the desktop's toolkit, the
// browser's setTimeout); tests back it with a manual scheduler that runs due
// tasks when the test advances time.

#include <cstdint>
#include <functional>

class Scheduler {
public:
    using TaskId = std::uint64_t;  // 0 never names a task
    static constexpr TaskId kNoTask = 0;

    virtual ~Scheduler() = default;

    // Runs `fn` once on the user-interface thread after `delay_ms`
    // milliseconds. Call from the user-interface thread only.
    virtual TaskId call_later(int delay_ms, std::function<void()> fn) = 0;

    // Drops a pending task; unknown or already-run ids are ignored.
    virtual void cancel(TaskId id) = 0;

    // Queues `fn` to run on the user-interface thread on a later turn of the
    // event loop. Safe to call from any thread.
    virtual void post(std::function<void()> fn) = 0;
};
