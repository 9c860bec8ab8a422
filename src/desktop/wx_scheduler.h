#pragma once
// Scheduler on the wx event loop: call_later is a one-shot wxTimer, post is
// CallAfter on the application object (safe from any thread).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/scheduler.h"

class WxScheduler final : public Scheduler {
public:
    WxScheduler();
    ~WxScheduler() override;

    TaskId call_later(int delay_ms, std::function<void()> fn) override;
    void cancel(TaskId id) override;
    void post(std::function<void()> fn) override;

    // Stops every pending timer and drops every task posted or scheduled
    // from now on; called when the window that owns the tasks is destroyed.
    void shutdown();

private:
    class OneShot;
    void _fire(TaskId id);

    TaskId next_id_ = 1;
    // Shared with posted calls, which may run after this object is gone.
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
    std::map<TaskId, std::unique_ptr<OneShot>> timers_;
    // Timers that have fired; a timer is not deleted inside its own Notify.
    std::vector<std::unique_ptr<OneShot>> spent_;
};
