/*
 * Carries the game's speech and panel text from C++ into the page's script. Each C++ function
 * hands its strings over as UTF-8 pointers to an EM_JS function. That function converts them with
 * UTF8ToString and calls the page's EcoVoice or EcoPanel object, or for the hint, writes the
 * element itself. PageLiveRegion and PageSynthesis are the seams the two web voices call, while
 * build_panel_fields lays out the fields that show_panel_field and show_panel_list later fill.
 */
#include "web/page_bridge.h"

#include <emscripten/emscripten.h>

#include "play/game_host.h"

namespace {

EM_JS(void, eco_region_append, (int paragraph, const char* text), { EcoVoice.append(paragraph, UTF8ToString(text)); });
EM_JS(void, eco_region_remove, (int paragraph), { EcoVoice.remove(paragraph); });
EM_JS(void, eco_synthesis_speak, (int utterance, const char* text, double rate), {
    EcoVoice.speak(utterance, UTF8ToString(text), rate);
});
EM_JS(void, eco_synthesis_cancel, (), { EcoVoice.cancel(); });
EM_JS(void, eco_panel_field, (const char* key, const char* text), {
    EcoPanel.setField(UTF8ToString(key), UTF8ToString(text));
});
EM_JS(void, eco_panel_add_field, (const char* key, const char* caption, const char* value), {
    EcoPanel.addField(UTF8ToString(key), UTF8ToString(caption), UTF8ToString(value));
});
// The hint skips EcoPanel and is written straight into the element with id panel-hint, so the page
// must already contain that element.
EM_JS(void, eco_panel_hint, (const char* text), { document.getElementById("panel-hint").textContent = UTF8ToString(text); });
EM_JS(void, eco_panel_list, (const char* text), { EcoPanel.setList(UTF8ToString(text)); });

}  // namespace

void PageLiveRegion::append(int paragraph, const std::string& text) { eco_region_append(paragraph, text.c_str()); }
void PageLiveRegion::remove(int paragraph) { eco_region_remove(paragraph); }

void PageSynthesis::speak(int utterance, const std::string& text, double rate) {
    eco_synthesis_speak(utterance, text.c_str(), rate);
}
void PageSynthesis::cancel() { eco_synthesis_cancel(); }

void build_panel_fields() {
    for (const auto& [key, caption] : GameHost::panel_fields()) {
        // Each field starts out showing GameHost::EMPTY_FIELD; its value arrives later through
        // show_panel_field under the same key.
        eco_panel_add_field(key.c_str(), caption.c_str(), GameHost::EMPTY_FIELD);
    }
    eco_panel_hint(GameHost::PANEL_HINT);
}

void show_panel_field(const std::string& key, const std::string& text) { eco_panel_field(key.c_str(), text.c_str()); }
void show_panel_list(const std::string& text) { eco_panel_list(text.c_str()); }
