#pragma once
// The page's voice: the live region (the player's screen reader) or the
// browser's speech synthesis, as the "Voz" option chooses; the choice takes
// effect at once, cutting what the voice before was saying.
//
// The browser's voice is used only while the browser has a voice for
// Spanish (the page says so whenever its list of voices changes) and has
// not failed since it was chosen. A stored choice it cannot honour leaves the
// screen reader speaking, and the game says so. When the voice fails, or the
// Spanish voice goes, what it had not said goes to the screen reader at once,
// after a word that says so. Only the player choosing the voice again tries
// it again.

#include <string>
#include <vector>

#include "web/live_region_voice.h"
#include "web/synthesis_voice.h"

// Said through the screen reader when the browser's voice is chosen but
// cannot speak.
extern const char* const BROWSER_VOICE_UNAVAILABLE_TEXT;
extern const char* const BROWSER_VOICE_FAILED_TEXT;

class WebVoice final : public SpeechOutput {
public:
    static constexpr const char* SCREEN_READER = "screen_reader";
    static constexpr const char* BROWSER = "browser";

    WebVoice(LiveRegion& region, Synthesis& synthesis, Scheduler& ui, const MonotonicClock& clock);

    void speak(const std::string& text, bool interrupt = false) override { current().speak(text, interrupt); }
    void stop() override { current().stop(); }
    // Both keep it, so a change of voice keeps the rate.
    void set_rate(std::optional<int> rate) override {
        live_.set_rate(rate);
        synthesis_.set_rate(rate);
    }
    // Only the synthesis numbers and reports messages; the live region's
    // are timed by the pacer.
    MessageId last_message() const override { return browser_ ? synthesis_.last_message() : 0; }
    void report_finish(Scheduler& ui, FinishListener listener) override {
        synthesis_.report_finish(ui, std::move(listener));
    }
    bool reader_queues() const override { return !browser_; }
    // An unknown id is the screen reader, the default.
    void use_voice(const std::string& id) override;

    // The page: whether the browser has a voice for Spanish now.
    void set_browser_voice_available(bool available);
    // Whether the "Voz" option may offer the browser's voice.
    bool browser_voice_available() const { return available_; }
    bool uses_browser_voice() const { return browser_; }
    SynthesisVoice& synthesis() { return synthesis_; }

private:
    SpeechOutput& current() { return browser_ ? static_cast<SpeechOutput&>(synthesis_) : live_; }
    // The browser's voice cannot go on: `why` and what it had not said go to
    // the screen reader, as one message.
    void fall_back(const std::string& why, const std::vector<std::string>& unsaid);

    LiveRegionVoice live_;
    SynthesisVoice synthesis_;
    bool wanted_ = false;     // the player's choice is the browser's voice
    bool available_ = false;  // the browser has a voice for Spanish
    bool failed_ = false;     // it failed since it was chosen
    bool browser_ = false;    // it speaks now
};
