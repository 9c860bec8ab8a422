/*
 * Runs each task as a browser timeout whose data is the Task kept in tasks_; fire runs a task only
 * while its id is still there, removing it before the call. Also gives a seconds clock and a
 * 64-bit seed.
 */
#include "web/web_scheduler.h"

#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>

WebScheduler::~WebScheduler() {
    // Clears every pending timeout so none fires after the scheduler is gone.
    for (const auto& [id, task] : tasks_) emscripten_clear_timeout(task->timeout);
}

Scheduler::TaskId WebScheduler::call_later(int delay_ms, std::function<void()> fn) {
    const TaskId id = next_id_++;
    auto task = std::make_unique<Task>(Task{this, id, 0, std::move(fn)});
    // A negative delay runs as 0 ms.
    task->timeout = emscripten_set_timeout(&WebScheduler::fire, delay_ms < 0 ? 0 : delay_ms, task.get());
    tasks_.emplace(id, std::move(task));
    return id;
}

void WebScheduler::cancel(TaskId id) {
    const auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    emscripten_clear_timeout(it->second->timeout);
    tasks_.erase(it);
}

void WebScheduler::fire(void* data) {
    auto* task = static_cast<Task*>(data);
    WebScheduler& owner = *task->owner;
    const auto it = owner.tasks_.find(task->id);
    if (it == owner.tasks_.end()) return;
    // Taken out first: the task may schedule or cancel others, or itself.
    std::function<void()> fn = std::move(it->second->fn);
    owner.tasks_.erase(it);
    if (fn) fn();
}

double WebClock::now() const { return emscripten_get_now() / 1000.0; }

namespace {

EM_JS(double, eco_random_word, (), {
    const word = new Uint32Array(1);
    crypto.getRandomValues(word);
    return word[0];
});

}  // namespace

std::uint64_t web_entropy_seed() {
    const auto high = static_cast<std::uint64_t>(eco_random_word());
    const auto low = static_cast<std::uint64_t>(eco_random_word());
    // The first word fills the high 32 bits and the second the low 32, so the XOR joins them
    // without overlap.
    return (high << 32) ^ low;
}
