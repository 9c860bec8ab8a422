#pragma once
// The page's voice: the live region (the player's screen reader) or the
// browser's speech synthesis, as the "Voz" option chooses; the choice takes
// effect at once, cutting what the voice before was saying.

#include "web/live_region_voice.h"
#include "web/synthesis_voice.h"

class WebVoice final : public SpeechOutput {
public:
    static constexpr const char* SCREEN_READER = "screen_reader";
    static constexpr const char* BROWSER = "browser";

    WebVoice(LiveRegion& region, Synthesis& synthesis, Scheduler& ui, const MonotonicClock& clock)
        : live_(region, ui, clock), synthesis_(synthesis, ui) {}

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
    // An unknown id is the screen reader, the default.
    void use_voice(const std::string& id) override {
        const bool browser = id == BROWSER;
        if (browser == browser_) return;
        current().stop();
        browser_ = browser;
    }

    bool uses_browser_voice() const { return browser_; }
    SynthesisVoice& synthesis() { return synthesis_; }

private:
    SpeechOutput& current() { return browser_ ? static_cast<SpeechOutput&>(synthesis_) : live_; }

    LiveRegionVoice live_;
    SynthesisVoice synthesis_;
    bool browser_ = false;
};
