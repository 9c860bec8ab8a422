#pragma once
// Speech seam: what the front end needs of the screen-reader voice.

#include <optional>
#include <string>

class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    // Returns at once. interrupt=true cuts whatever is being said or queued;
    // interrupt=false waits behind it. Empty text does nothing.
    virtual void speak(const std::string& text, bool interrupt = false) = 0;
    // Speaking rate of the game's own voice from the next message on, -100
    // (slowest) to 100 (fastest) as speech-dispatcher counts it; nothing
    // leaves the rate the voice is configured with.
    virtual void set_rate(std::optional<int> rate) = 0;
};
