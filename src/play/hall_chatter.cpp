/*
 * Queues the hall's news and hands them to the voice one at a time. add() drops stale items, makes
 * room under MAX_PENDING, appends the new item and calls pump(). pump() picks the first
 * whereabouts item, or else the oldest play item, appends the count of dropped items and says it.
 * While anything waits or is being said, pump() asks again every RETRY_MS through the single task
 * held in retry_, which clear() and the destructor cancel. missed_ counts every item dropped,
 * whether stale or crowded out, since the last item said.
 */
#include "play/hall_chatter.h"

#include <algorithm>
#include <utility>

HallChatter::HallChatter(SpeechPacer& pacer, Scheduler& ui, const MonotonicClock& clock,
                         std::function<void(const std::string&)> say, std::function<bool()> may_speak)
    : pacer_(pacer), ui_(ui), clock_(clock), say_(std::move(say)), may_speak_(std::move(may_speak)) {}

HallChatter::~HallChatter() {
    // The retry lambda captures this, so cancelling it keeps it from running on a destroyed
    // object.
    if (retry_ != Scheduler::kNoTask) ui_.cancel(retry_);
}

HallChatter::Kind HallChatter::kind_of(const std::string& event) {
    if (event == "strike" || event == "spare" || event == "game_over") return Kind::play;
    return Kind::whereabouts;
}

std::string HallChatter::missed_text(int count) {
    if (count <= 0) return {};
    if (count == 1) return " Y un aviso más.";
    return " Y " + std::to_string(count) + " avisos más.";
}

void HallChatter::add(const std::string& text, Kind kind) {
    if (text.empty()) return;
    drop_stale();
    // For example, with MAX_PENDING at 3 and waiting items {whereabouts, play, whereabouts}, any
    // new item erases the play. With three whereabouts waiting, a new play is counted as missed
    // and never stored.
    if (items_.size() >= MAX_PENDING) {
        // The oldest play makes room; when only whereabouts wait, new play
        // is the one dropped, and new whereabouts push out the oldest.
        auto victim = std::find_if(items_.begin(), items_.end(), [](const Item& i) { return i.kind == Kind::play; });
        if (victim == items_.end()) {
            if (kind == Kind::play) {
                ++missed_;
                return;
            }
            victim = items_.begin();
        }
        items_.erase(victim);
        ++missed_;
    }
    items_.push_back({text, kind, clock_.now()});
    pump();
}

void HallChatter::clear() {
    items_.clear();
    missed_ = 0;
    in_voice_ = false;
    if (retry_ != Scheduler::kNoTask) ui_.cancel(retry_);
    retry_ = Scheduler::kNoTask;
}

void HallChatter::drop_stale() {
    const double now = clock_.now();
    const auto before = items_.size();
    std::erase_if(items_, [now](const Item& i) {
        return now - i.arrived > (i.kind == Kind::play ? PLAY_STALE_S : WHEREABOUTS_STALE_S);
    });
    // The erase only shrinks the deque, so the difference is never negative.
    missed_ += static_cast<int>(before - items_.size());
}

void HallChatter::pump() {
    drop_stale();
    const bool quiet = pacer_.quiet();
    // Once the voice has been quiet, the item said is over, and a later refusal has nothing of the
    // hall's left to hush.
    if (quiet) in_voice_ = false;
    const bool allowed = !may_speak_ || may_speak_();
    // Only the item said is left to hear (the game's next words would have
    // cut it), and the player has turned to a throw: it stops.
    if (in_voice_ && !allowed) {
        pacer_.hush_yielding();
        in_voice_ = false;
    }
    if (pacer_.open_to_yielding() && allowed && !items_.empty()) {
        auto next = std::find_if(items_.begin(), items_.end(),
                                 [](const Item& i) { return i.kind == Kind::whereabouts; });
        if (next == items_.end()) next = items_.begin();
        const std::string text = next->text + missed_text(missed_);
        items_.erase(next);
        missed_ = 0;
        say_(text);
        // If the voice is already quiet right after the item is said, there is nothing to cut
        // later, so in_voice_ stays false.
        in_voice_ = !pacer_.quiet();
    }
    if (items_.empty() && !in_voice_) {
        if (retry_ != Scheduler::kNoTask) ui_.cancel(retry_);
        retry_ = Scheduler::kNoTask;
        return;
    }
    // At most one retry is ever scheduled; the task clears retry_ before pumping, so that pump may
    // schedule the next one.
    if (retry_ != Scheduler::kNoTask) return;  // a look is already due
    retry_ = ui_.call_later(RETRY_MS, [this] {
        retry_ = Scheduler::kNoTask;
        pump();
    });
}
