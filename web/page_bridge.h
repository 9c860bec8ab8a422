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

// Lays out the panel's fields: a <dt> caption and a <dd data-key> value
// each, in GameHost::panel_fields()'s order, showing GameHost::EMPTY_FIELD,
// and the hint for sighted helpers under them.
void build_panel_fields();
// The panel's field `key` and its list.
void show_panel_field(const std::string& key, const std::string& text);
void show_panel_list(const std::string& text);
