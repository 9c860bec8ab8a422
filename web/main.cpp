// The browser edition's host: builds the real services of the page and
// hands the page's events to the game. No loop: every entry is one of the
// exported functions below, called by page.js.

#include <emscripten/emscripten.h>

#include <ctime>
#include <memory>
#include <string>

#include "rules/random_source.h"
#include "sound/audio_engine.h"
#include "voice/speech_pacer.h"
#include "web/key_codes.h"
#include "web/page_bridge.h"
#include "web/web_audio_backend.h"
#include "web/web_scheduler.h"
#include "web/web_voice.h"

namespace {

struct WebGame {
    WebScheduler scheduler;
    WebClock clock;
    SeededRandom rng{web_entropy_seed()};
    PageLiveRegion region;
    PageSynthesis synthesis;
    WebVoice voice{region, synthesis, scheduler, clock};
    std::unique_ptr<AudioEngine> audio;
    // Why the engine could not be built: said on start.
    std::string audio_error;
};

WebGame& game() {
    static WebGame* const instance = new WebGame();
    return *instance;
}

}  // namespace

extern "C" {

// The page has decoded the recordings: the engine takes them. 0 when it
// cannot be built (the reason is said on start).
EMSCRIPTEN_KEEPALIVE int eco_audio_ready() {
    WebGame& g = game();
    try {
        g.audio = std::make_unique<AudioEngine>(std::make_unique<audio_engine::WebAudioBackend>(), "sounds", g.rng);
    } catch (const std::exception& error) {
        g.audio_error = error.what();
        return 0;
    }
    return 1;
}

EMSCRIPTEN_KEEPALIVE void eco_start() {
    WebGame& g = game();
    if (!g.audio) {
        g.voice.speak(g.audio_error, true);
        return;
    }
    g.audio->start_menu_music();
    g.voice.speak("Ecopista en el navegador.", true);
}

EMSCRIPTEN_KEEPALIVE int eco_key_down(const char* code) { return key_from_code(code) != Key::other ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE void eco_key_up(const char* /*code*/) {}
EMSCRIPTEN_KEEPALIVE void eco_char(int /*code_point*/) {}
EMSCRIPTEN_KEEPALIVE int eco_takes_text() { return 0; }
EMSCRIPTEN_KEEPALIVE void eco_focus_regained() {}

EMSCRIPTEN_KEEPALIVE void eco_utterance_done(int utterance, int error) {
    game().voice.synthesis().utterance_done(utterance, error != 0);
}

}  // extern "C"
