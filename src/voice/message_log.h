#pragma once
// The game's voice as the activities use it: every message passes on to the
// speech output and is kept, the last MESSAGE_LOG_SIZE of them, so the player
// can hear the last one again (R) and walk back and forth through the rest
// (comma and period), each read with its place in the log ("3 de 50").
// What the log itself reads out is not kept.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "voice/speech_output.h"

inline constexpr std::size_t MESSAGE_LOG_SIZE = 50;

class MessageLog final : public SpeechOutput {
public:
    explicit MessageLog(SpeechOutput& voice) : voice_(voice) {}

    // Keeps the text (unless empty) and says it.
    void speak(const std::string& text, bool interrupt = false) override;
    // Keeps the text (unless empty) as speak does, for a caller that says it
    // another way (the hall's news, which give way to the game's words).
    void keep(const std::string& text);
    void set_rate(std::optional<int> rate) override { voice_.set_rate(rate); }
    // The voice's own: messages pass one for one, so its numbers and
    // reports are the log's.
    void stop() override { voice_.stop(); }
    MessageId last_message() const override { return voice_.last_message(); }
    void report_finish(Scheduler& ui, FinishListener listener) override {
        voice_.report_finish(ui, std::move(listener));
    }

    // Says the last message again, cutting what is being said.
    void repeat_last();
    // Says the message before (older) or after (newer) the one the walk
    // stands on, with its place. A new message puts the walk back on the
    // newest, so the first step back reaches the one before it. At either
    // end the end message is said again.
    void older();
    void newer();

    const std::deque<std::string>& messages() const { return messages_; }

private:
    void read_at(std::size_t index);

    SpeechOutput& voice_;
    std::deque<std::string> messages_;
    // Index into messages_ of the message the walk stands on.
    std::size_t cursor_ = 0;
};

// What the log says when it holds nothing yet.
extern const char* const NO_MESSAGES_TEXT;
