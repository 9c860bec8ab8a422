/*
 * Sends the page only the panel fields and list that differ from what it last showed, and ends the
 * game once: audio silenced, a farewell spoken, then the page told.
 */
#include "web/web_host.h"

#include <emscripten/emscripten.h>

#include "sound/audio_output.h"
#include "web/page_bridge.h"

namespace {

EM_JS(void, eco_page_ended, (), { EcoPage.ended(); });

}  // namespace

void WebHost::panel_changed() {
    for (const auto& [key, caption] : panel_fields()) {
        const std::string value = label_text(key);
        std::string& shown = shown_[key];
        if (shown == value) continue;
        shown = value;
        show_panel_field(key, value);
    }
    if (list_text() != shown_list_) {
        shown_list_ = list_text();
        show_panel_list(shown_list_);
    }
}

void WebHost::quit() {
    // Later calls do nothing, so the farewell and the page's end are given only once.
    if (ended_) return;
    ended_ = true;
    closing();
    ActivityContext& ctx = context();
    ctx.audio().stop_ambience();
    ctx.audio().stop_menu_music();
    ctx.audio().stop_roll();
    ctx.speak("Has salido de Ecopista. Para jugar de nuevo, pulsa Volver a empezar.", true);
    eco_page_ended();
}
