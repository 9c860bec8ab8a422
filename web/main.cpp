// The browser edition's host: builds the real services of the page and
// hands the page's events to the game. No loop: every entry is one of the
// exported functions below, called by page.js.

#include <emscripten/emscripten.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/random_source.h"
#include "play/hall_client.h"
#include "play/main_menu.h"
#include "web/page_socket.h"
#include "sound/audio_engine.h"
#include "web/key_codes.h"
#include "web/page_bridge.h"
#include "web/page_files.h"
#include "web/web_audio_backend.h"
#include "web/web_host.h"
#include "web/web_scheduler.h"
#include "web/web_voice.h"

namespace {

EM_JS(double, eco_local_time, (int* fields), {
    const now = new Date();
    const values = [now.getSeconds(), now.getMinutes(), now.getHours(), now.getDate(), now.getMonth(),
                    now.getFullYear() - 1900, now.getDay()];
    const start = new Date(now.getFullYear(), 0, 1);
    values.push(Math.floor((now - start) / 86400000));
    values.forEach(function (value, i) { HEAP32[(fields >> 2) + i] = value; });
    return 0;
});

std::tm local_time() {
    int fields[8] = {};
    eco_local_time(fields);
    std::tm local{};
    local.tm_sec = fields[0];
    local.tm_min = fields[1];
    local.tm_hour = fields[2];
    local.tm_mday = fields[3];
    local.tm_mon = fields[4];
    local.tm_year = fields[5];
    local.tm_wday = fields[6];
    local.tm_yday = fields[7];
    local.tm_isdst = -1;
    return local;
}

struct WebGame {
    WebScheduler scheduler;
    WebClock clock;
    SeededRandom rng{web_entropy_seed()};
    PageLiveRegion region;
    PageSynthesis synthesis;
    LocalStorageRecordStore records;
    // The hall of the server that served the page, over its WebSocket.
    PageSocketPort sockets;
    // A picked file's text, written by the page before it says so.
    std::string picked_file;
    WebVoice voice{region, synthesis, scheduler, clock};
    std::unique_ptr<AudioEngine> audio;
    // Why the engine could not be built: said on start.
    std::string audio_error;
    std::unique_ptr<WebHost> host;
};

WebGame& game() {
    static WebGame* const instance = new WebGame();
    return *instance;
}

bool playing() {
    const WebGame& g = game();
    return g.host && !g.host->ended();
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

// Empezar: the game boots (calibration on the first start, else the menu).
EMSCRIPTEN_KEEPALIVE void eco_start() {
    WebGame& g = game();
    if (g.host) return;
    if (!g.audio) {
        // Without sound the game cannot be played.
        g.voice.speak(g.audio_error, true);
        return;
    }
    HostServices services{
        *g.audio,
        g.voice,
        g.clock,
        g.scheduler,
        g.rng,
        g.records,
        local_time,
        [&g] { return std::make_shared<SocketHallClient>(g.sockets, std::string()); },
    };
    services.records_unsaved_text = BROWSER_RECORDS_UNSAVED_TEXT;
    services.offer_download = [](std::string text) { offer_records_download(text); };
    services.pick_file = [](std::function<void(std::string)> chosen) { pick_records_file(std::move(chosen)); };
    services.voice_choice = [&g] { return g.voice.browser_voice_available(); };
    services.touch_controls = true;
    build_panel_fields();
    g.host = std::make_unique<WebHost>(std::move(services));
    g.host->start();
}

// KeyboardEvent.code of a key pressed (repeats too), by a key (touch 0) or
// a touch control (1), made at event_ms on the game's clock (performance.now()
// ms; NaN when not known); 1 when it is a key of the game, whose default
// action the page then prevents.
EMSCRIPTEN_KEEPALIVE int eco_key_down(const char* code, int touch, double event_ms) {
    const Key key = key_from_code(code);
    InputStamp stamp{touch != 0 ? InputKind::touch : InputKind::key, std::nullopt};
    if (std::isfinite(event_ms)) stamp.time = event_ms / 1000.0;
    if (playing()) game().host->press(key_id_from_code(code), key, stamp);
    return key != Key::other ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void eco_key_up(const char* code) {
    if (playing()) game().host->release(key_id_from_code(code));
}

EMSCRIPTEN_KEEPALIVE void eco_char(int code_point) {
    if (playing()) game().host->type(static_cast<char32_t>(code_point));
}

// Whether the current activity takes typed text (the nickname).
EMSCRIPTEN_KEEPALIVE int eco_takes_text() { return playing() && game().host->current().takes_text() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE void eco_focus_regained() {
    if (playing()) game().host->context().speak("El juego recuperó el foco del teclado. Tab sale de la zona del juego.", false);
}

// The page's audio context came back after an interruption (a call, the
// phone's background): the player hears that the sound is on again.
EMSCRIPTEN_KEEPALIVE void eco_audio_resumed() {
    if (playing()) game().host->context().speak("Sonido recuperado.", false);
}

// Whether the aim can be moved now (at the lane, the ball in the hand): the
// page's aim control answers only then, so its steps never reach a menu.
EMSCRIPTEN_KEEPALIVE int eco_aim_ready() { return playing() && game().host->phase() == Phase::idle ? 1 : 0; }

// Room for the text of the file the player picked, `size` bytes of UTF-8
// and a NUL; eco_file_picked follows once the page has written it.
EMSCRIPTEN_KEEPALIVE char* eco_file_buffer(int size) {
    std::string& text = game().picked_file;
    text.assign(static_cast<std::size_t>(size < 0 ? 0 : size) + 1, '\0');
    return text.data();
}

EMSCRIPTEN_KEEPALIVE void eco_file_picked() {
    std::string text = std::move(game().picked_file);
    if (!text.empty()) text.pop_back();  // the NUL
    if (playing()) records_file_picked(std::move(text));
}

// speechSynthesis started an utterance of the browser voice.
EMSCRIPTEN_KEEPALIVE void eco_utterance_started(int utterance) { game().voice.synthesis().utterance_started(utterance); }

// speechSynthesis said an utterance to its end (0), cut it (1, an error
// "interrupted" or "canceled") or failed it (2, any other error).
EMSCRIPTEN_KEEPALIVE void eco_utterance_done(int utterance, int how) {
    using End = SynthesisVoice::UtteranceEnd;
    game().voice.synthesis().utterance_done(utterance, how == 0 ? End::said : how == 1 ? End::cut : End::failed);
}

// Whether the browser has a voice for Spanish, each time its list changes.
EMSCRIPTEN_KEEPALIVE void eco_browser_voice(int available) { game().voice.set_browser_voice_available(available != 0); }

// 1 while the player is at the main menu, between games: the only place a
// new version of the page may be taken (offline.js reloads it there).
EMSCRIPTEN_KEEPALIVE int eco_at_menu() { return playing() && game().host->is_current(game().host->menu()) ? 1 : 0; }

// A notice of the page (a new version is ready), said by the game's voice.
EMSCRIPTEN_KEEPALIVE void eco_page_notice(const char* text) {
    if (playing()) game().host->context().speak(text, false);
}

}  // extern "C"
