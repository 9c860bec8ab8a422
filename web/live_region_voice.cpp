#include "web/live_region_voice.h"

#include <algorithm>

#include "voice/speech_duration.h"

LiveRegionVoice::~LiveRegionVoice() {
    for (const Paragraph& paragraph : shown_) ui_.cancel(paragraph.removal);
}

void LiveRegionVoice::speak(const std::string& text, bool interrupt) {
    if (text.empty()) return;
    if (interrupt) remove_unread();
    const double now = clock_.now();
    // A polite region is read in order: this one starts when the one before
    // is done, or now if the reader is idle.
    const double start = shown_.empty() ? now : std::max(now, shown_.back().read_by);
    const int number = ++last_number_;
    const Scheduler::TaskId removal = ui_.call_later(KEEP_MS, [this, number] {
        const auto it = std::find_if(shown_.begin(), shown_.end(),
                                     [number](const Paragraph& p) { return p.number == number; });
        if (it == shown_.end()) return;
        region_.remove(number);
        shown_.erase(it);
    });
    shown_.push_back({number, start + estimated_speech_seconds(text) / speed_, removal});
    region_.append(number, text);
}

void LiveRegionVoice::stop() { remove_unread(); }

void LiveRegionVoice::set_rate(std::optional<int> rate) { speed_ = speech_speed_factor(rate); }

void LiveRegionVoice::remove_unread() {
    const double now = clock_.now();
    std::erase_if(shown_, [&](const Paragraph& paragraph) {
        if (paragraph.read_by <= now) return false;
        ui_.cancel(paragraph.removal);
        region_.remove(paragraph.number);
        return true;
    });
}
