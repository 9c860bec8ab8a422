#pragma once
// Speech seam: what the front end needs of the screen-reader voice.

#include <string>

class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    // Returns at once. interrupt=true cuts whatever is being said or queued;
    // interrupt=false waits behind it. Empty text does nothing.
    virtual void speak(const std::string& text, bool interrupt = false) = 0;
};
