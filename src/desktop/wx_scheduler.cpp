/*
 * Runs deferred work on the wx event loop: call_later gives each task its own one-shot timer under
 * a rising id, and the timer's Notify comes back through _fire, while post goes through the
 * application's CallAfter. The shared open_ flag lets shutdown silence posted calls that only run
 * later. Timers that fired or were cancelled wait in spent_ until the next firing clears them.
 */
#include "desktop/wx_scheduler.h"

#include <wx/app.h>
#include <wx/timer.h>

class WxScheduler::OneShot final : public wxTimer {
public:
    OneShot(WxScheduler& owner, TaskId id, std::function<void()> task)
        : owner_(owner), id_(id), fn(std::move(task)) {}
    void Notify() override { owner_._fire(id_); }

private:
    WxScheduler& owner_;
    TaskId id_;

public:
    std::function<void()> fn;
};

WxScheduler::WxScheduler() = default;

WxScheduler::~WxScheduler() { shutdown(); }

void WxScheduler::shutdown() {
    open_->store(false);
    for (auto& [id, timer] : timers_) timer->Stop();
    timers_.clear();
}

Scheduler::TaskId WxScheduler::call_later(int delay_ms, std::function<void()> fn) {
    if (!open_->load()) return kNoTask;
    const TaskId id = next_id_++;
    auto timer = std::make_unique<OneShot>(*this, id, std::move(fn));
    // wxTimer needs a positive interval; 1 ms stands for "as soon as possible".
    timer->StartOnce(delay_ms < 1 ? 1 : delay_ms);
    timers_.emplace(id, std::move(timer));
    return id;
}

void WxScheduler::cancel(TaskId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->Stop();
    // Cancel can be reached from inside this very timer's task, so the timer is parked in spent_
    // instead of being destroyed here.
    spent_.push_back(std::move(it->second));
    timers_.erase(it);
}

void WxScheduler::post(std::function<void()> fn) {
    if (!wxTheApp || !open_->load()) return;
    wxTheApp->CallAfter([open = open_, fn = std::move(fn)] {
        if (open->load()) fn();
    });
}

void WxScheduler::_fire(TaskId id) {
    // Timers spent before this one are no longer on any call stack.
    spent_.clear();
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    auto fn = std::move(it->second->fn);
    spent_.push_back(std::move(it->second));
    timers_.erase(it);
    if (fn) fn();
}
