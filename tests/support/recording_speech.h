#pragma once
// SpeechOutput that records every message with its interrupt flag.

#include <optional>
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
    // Every rate set, in order; rate the one in force.
    std::vector<std::optional<int>> rates_set;
    std::optional<int> rate;

    void set_rate(std::optional<int> value) override {
        rates_set.push_back(value);
        rate = value;
    }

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
