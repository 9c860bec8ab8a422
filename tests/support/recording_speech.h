#pragma once
// SpeechOutput that records every message with its interrupt flag.

#include <string>
#include <vector>

#include "speech_output.h"

struct Utterance {
    std::string text;
    bool interrupt = false;
};

class RecordingSpeech final : public SpeechOutput {
public:
    std::vector<Utterance> said;

    void speak(const std::string& text, bool interrupt) override {
        if (text.empty()) return;
        said.push_back({text, interrupt});
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& u : said) out.push_back(u.text);
        return out;
    }
    std::string last() const { return said.empty() ? std::string() : said.back().text; }
    void clear() { said.clear(); }
};
