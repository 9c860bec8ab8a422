/*
 * Drives the browser's speech synthesis one utterance at a time. speak() splits a message into
 * pieces and queues them under a new id. say_next() then sends the front message's next piece with
 * a fresh utterance number and arms a time limit and a start limit. The page's reports, checked
 * against speaking_, cancel the start limit or advance through piece_done, which reports a message
 * when its last piece ends. cut_all() and fail() empty the queue, and after a cut, restart_ holds
 * speech back for RESTART_MS.
 */
#include "web/synthesis_voice.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "voice/speech_duration.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Splits after every separator followed by a blank (the separator stays with
// the part before it); blank parts are dropped.
std::vector<std::string_view> split_after(std::string_view text, std::string_view marks) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The ellipsis is three bytes in UTF-8; it counts as a full stop only when marks includes
        // '.'.
        const bool ellipsis = text.compare(i, 3, "\u2026") == 0;
        const std::size_t width = ellipsis ? 3 : 1;
        const bool mark = ellipsis ? marks.find('.') != std::string_view::npos
                                   : marks.find(text[i]) != std::string_view::npos;
        // A mark needs a blank right after it, so "3.5" splits nothing, and the tail after the
        // last split is pushed after the loop. Example: "Hola. Ya." with ".!?" gives "Hola." and
        // "Ya.".
        if (mark && i + width < text.size() && is_blank(text[i + width])) {
            parts.push_back(text.substr(start, i + width - start));
            start = i + width;
        }
        i += width - 1;
    }
    parts.push_back(text.substr(start));
    std::vector<std::string_view> kept;
    for (std::string_view part : parts) {
        if (!trimmed(part).empty()) kept.push_back(trimmed(part));
    }
    return kept;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Joins consecutive parts with a blank while the result stays within max.
void pack(const std::vector<std::string_view>& parts, std::size_t max, std::vector<std::string>& out) {
    std::string piece;
    for (std::string_view part : parts) {
        // Example with max 10: "ab", "cde", "fghij" give "ab cde" (6), then 6 + 1 + 5 = 12 > 10
        // starts "fghij" anew. A part longer than max still becomes a piece of its own.
        if (!piece.empty() && piece.size() + 1 + part.size() > max) {
            out.push_back(std::move(piece));
            piece.clear();
        }
        if (!piece.empty()) piece += ' ';
        piece += part;
    }
    if (!piece.empty()) out.push_back(std::move(piece));
}

}  // namespace

std::vector<std::string> split_for_synthesis(const std::string& text, std::size_t max_chars) {
    std::vector<std::string> pieces;
    // A sentence that fits stays whole; a longer one falls back to clauses, a clause still too
    // long to its words, and pack rejoins neighbours up to max_chars.
    for (std::string_view sentence : split_after(text, ".!?")) {
        if (sentence.size() <= max_chars) {
            pieces.emplace_back(sentence);
            continue;
        }
        std::vector<std::string_view> clauses;
        for (std::string_view clause : split_after(sentence, ",;")) {
            if (clause.size() <= max_chars) {
                clauses.push_back(clause);
                continue;
            }
            for (std::string_view word : words(clause)) clauses.push_back(word);
        }
        pack(clauses, max_chars, pieces);
    }
    return pieces;
}

SynthesisVoice::~SynthesisVoice() {
    cancel_timers();
    // restart_ is cancelled here too, since its task captures this.
    ui_.cancel(restart_);
}

void SynthesisVoice::cancel_timers() {
    ui_.cancel(limit_);
    ui_.cancel(start_);
    limit_ = Scheduler::kNoTask;
    start_ = Scheduler::kNoTask;
}

double SynthesisVoice::api_rate(std::optional<int> rate) {
    return std::clamp(speech_speed_factor(rate), 0.1, 10.0);
}

void SynthesisVoice::set_rate(std::optional<int> rate) { rate_ = api_rate(rate); }

void SynthesisVoice::report_finish(Scheduler& ui, FinishListener listener) {
    report_ui_ = listener ? &ui : nullptr;
    listener_ = std::move(listener);
}

void SynthesisVoice::report(MessageId id, Finish finish) {
    if (report_ui_ == nullptr || !listener_) return;
    // The listener is copied into the task, so a later report_finish does not change reports
    // already posted.
    report_ui_->post([listener = listener_, id, finish] { listener(id, finish); });
}

void SynthesisVoice::speak(const std::string& text, bool interrupt) {
    if (text.empty()) return;
    if (interrupt) cut_all();
    const MessageId id = ++last_id_;
    std::vector<std::string> pieces = split_for_synthesis(text);
    if (pieces.empty()) {
        // Nothing a voice could say: heard at once.
        report(id, Finish::ended);
        return;
    }
    queue_.push_back({id, std::move(pieces)});
    say_next();
}

void SynthesisVoice::stop() { cut_all(); }

void SynthesisVoice::cut_all() {
    // An idle voice skips the browser cancel and the restart pause, so its next message starts at
    // once.
    const bool busy = speaking_ != 0 || !queue_.empty();
    for (const Message& message : queue_) report(message.id, Finish::cancelled);
    queue_.clear();
    speaking_ = 0;
    cancel_timers();
    if (!busy) return;
    synthesis_.cancel();
    ui_.cancel(restart_);
    // say_next refuses while restart_ is set, so nothing reaches the browser until this task
    // clears it.
    restart_ = ui_.call_later(RESTART_MS, [this] {
        restart_ = Scheduler::kNoTask;
        say_next();
    });
}

void SynthesisVoice::say_next() {
    if (speaking_ != 0 || restart_ != Scheduler::kNoTask || queue_.empty()) return;
    const std::string& piece = queue_.front().pieces[queue_.front().next];
    speaking_ = ++last_utterance_;
    // Example: a piece estimated at 3 s at rate 1.5 gets 2 × 3 / 1.5 + 2 = 6 s, so the limit task
    // fires after 6000 ms.
    const double limit_s = LIMIT_FACTOR * estimated_speech_seconds(piece) / rate_ + LIMIT_MARGIN_S;
    limit_ = ui_.call_later(static_cast<int>(std::ceil(limit_s * 1000.0)), [this, utterance = speaking_] {
        limit_ = Scheduler::kNoTask;
        // A time-out counts as said, not cut, so the message goes on to its next piece.
        piece_done(utterance, false);
    });
    start_ = ui_.call_later(START_LIMIT_MS, [this, utterance = speaking_] {
        start_ = Scheduler::kNoTask;
        // The check skips a task left from an earlier utterance; a current piece that has not
        // started in time fails the voice.
        if (utterance == speaking_) fail();
    });
    synthesis_.speak(speaking_, piece, rate_);
}

void SynthesisVoice::utterance_started(int utterance) {
    if (utterance != speaking_) return;
    ui_.cancel(start_);
    start_ = Scheduler::kNoTask;
}

void SynthesisVoice::utterance_done(int utterance, UtteranceEnd how) {
    // Reports of utterances cut by cancel() name one no longer being said.
    if (utterance != speaking_) return;
    if (how == UtteranceEnd::failed) {
        fail();
        return;
    }
    cancel_timers();
    piece_done(utterance, how == UtteranceEnd::cut);
}

void SynthesisVoice::piece_done(int utterance, bool cut) {
    // A done report and the limit task can both reach here for one utterance; the later one finds
    // speaking_ changed and returns.
    if (utterance != speaking_ || queue_.empty()) return;
    speaking_ = 0;
    Message& message = queue_.front();
    // A piece cut short ends its message there: the rest would come without
    // its beginning.
    if (cut || ++message.next == message.pieces.size()) {
        report(message.id, cut ? Finish::cancelled : Finish::ended);
        queue_.pop_front();
    }
    say_next();
}

std::vector<std::string> SynthesisVoice::take_unsaid() {
    std::vector<std::string> unsaid;
    for (const Message& message : queue_) {
        std::string text;
        // Starting at next leaves out pieces already said; a message not begun comes back whole,
        // its pieces joined by single blanks.
        for (std::size_t i = message.next; i < message.pieces.size(); ++i) {
            if (!text.empty()) text += ' ';
            text += message.pieces[i];
        }
        unsaid.push_back(std::move(text));
    }
    // cut_all reports each listed message as cancelled and clears the queue, so these texts are
    // returned once and never spoken.
    cut_all();
    return unsaid;
}

void SynthesisVoice::fail() {
    std::vector<std::string> unsaid = take_unsaid();
    // Posted: the page's report may come from inside a speak() of the page.
    if (failure_) ui_.post([handler = failure_, unsaid = std::move(unsaid)] { handler(unsaid); });
}
