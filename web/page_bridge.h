#pragma once
// The page's live region and speech synthesis as the voices' seams (the
// EcoVoice object of page.js), and the panel's text.

#include <string>

#include "web/live_region_voice.h"
#include "web/synthesis_voice.h"

class PageLiveRegion final : public LiveRegion {
public:
    void append(int paragraph, const std::string& text) override;
    void remove(int paragraph) override;
};

class PageSynthesis final : public Synthesis {
public:
    void speak(int utterance, const std::string& text, double rate) override;
    void cancel() override;
};

// The panel's field `key` (one of its <dd data-key>) and its list.
void show_panel_field(const std::string& key, const std::string& text);
void show_panel_list(const std::string& text);
