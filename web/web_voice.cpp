#include "web/web_voice.h"

const char* const BROWSER_VOICE_UNAVAILABLE_TEXT =
    "Este navegador no tiene voz en español; el juego habla con tu lector de pantalla.";
const char* const BROWSER_VOICE_FAILED_TEXT =
    "La voz del navegador no responde; el juego habla ahora con tu lector de pantalla.";

WebVoice::WebVoice(LiveRegion& region, Synthesis& synthesis, Scheduler& ui, const MonotonicClock& clock)
    : live_(region, ui, clock), synthesis_(synthesis, ui) {
    synthesis_.on_failure([this](std::vector<std::string> unsaid) {
        if (!browser_) return;
        failed_ = true;
        browser_ = false;
        fall_back(BROWSER_VOICE_FAILED_TEXT, unsaid);
    });
}

void WebVoice::use_voice(const std::string& id) {
    const bool wanted = id == BROWSER;
    if (wanted == wanted_) return;
    wanted_ = wanted;
    failed_ = false;
    const bool browser = wanted_ && available_;
    if (browser != browser_) {
        current().stop();
        browser_ = browser;
    }
    if (wanted_ && !available_) live_.speak(BROWSER_VOICE_UNAVAILABLE_TEXT);
}

void WebVoice::set_browser_voice_available(bool available) {
    if (available == available_) return;
    available_ = available;
    if (!available_ && browser_) {
        // Whatever it was saying would never end: the reader takes it over.
        browser_ = false;
        fall_back(BROWSER_VOICE_UNAVAILABLE_TEXT, synthesis_.take_unsaid());
    } else if (available_ && wanted_ && !failed_) {
        // Voices arrive late: the choice is honoured from the next message,
        // and the reader finishes what it has.
        browser_ = true;
    }
}

void WebVoice::fall_back(const std::string& why, const std::vector<std::string>& unsaid) {
    // One turn: the reader gets the word and the rest as one paragraph.
    live_.speak(why);
    for (const std::string& text : unsaid) live_.speak(text);
}
