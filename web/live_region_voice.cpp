/*
 * Turns messages into live-region paragraphs, each with an estimated end of reading. speak()
 * gathers one turn's texts, joined by a space, with their model seconds divided by the set speed,
 * and schedules one flush at delay 0. flush() appends them as one numbered paragraph, read from
 * where the previous one ends, and arms its removal after KEEP_MS. stop(), which interrupting
 * speech also runs, drops the gathered text and takes back every paragraph still unread.
 */
#include "web/live_region_voice.h"

#include <algorithm>

#include "voice/speech_duration.h"

LiveRegionVoice::~LiveRegionVoice() {
    ui_.cancel(flush_);
    for (const Paragraph& paragraph : shown_) ui_.cancel(paragraph.removal);
}

void LiveRegionVoice::speak(const std::string& text, bool interrupt) {
    if (text.empty()) return;
    if (interrupt) stop();
    if (!pending_.empty()) pending_ += ' ';
    pending_ += text;
    pending_seconds_ += estimated_speech_seconds(text) / speed_;
    if (flush_ == Scheduler::kNoTask) {
        flush_ = ui_.call_later(0, [this] {
            flush_ = Scheduler::kNoTask;
            flush();
        });
    }
}

void LiveRegionVoice::flush() {
    if (pending_.empty()) return;
    // A polite region is read in order: this one starts when the one before
    // is done, or now if the reader is idle.
    const double start = shown_.empty() ? clock_.now() : std::max(clock_.now(), shown_.back().read_by);
    const int number = ++last_number_;
    // The timer finds its paragraph by number, since earlier ones may have been erased. A
    // paragraph already taken back by remove_unread is not found, so nothing is removed twice.
    const Scheduler::TaskId removal = ui_.call_later(KEEP_MS, [this, number] {
        const auto it = std::find_if(shown_.begin(), shown_.end(),
                                     [number](const Paragraph& p) { return p.number == number; });
        if (it == shown_.end()) return;
        region_.remove(number);
        shown_.erase(it);
    });
    shown_.push_back({number, start + pending_seconds_, removal});
    const std::string text = std::move(pending_);
    pending_.clear();
    pending_seconds_ = 0.0;
    region_.append(number, text);
}

void LiveRegionVoice::stop() {
    pending_.clear();
    pending_seconds_ = 0.0;
    ui_.cancel(flush_);
    flush_ = Scheduler::kNoTask;
    remove_unread();
}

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
