#include "voice/speech_duration.h"

#include <algorithm>

#include "base/utf8.h"

namespace {

// Seconds per unit, least squares over the measured texts.
constexpr double BASE = 0.235;     // start and end silence of any message
constexpr double LETTER = 0.0597;  // each letter, accented ones included
constexpr double WORD = 0.0404;    // each blank-separated word
constexpr double STOP = 0.147;     // each sentence or clause end (. ! ? : ;)
constexpr double COMMA = 0.133;    // the pause of a comma
constexpr double DIGIT = 0.257;    // each digit: numbers are read as words

bool is_stop(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U';'; }

bool is_letter(char32_t c) {
    // ASCII letters and Latin-1's accented letters (á, é, ñ, ü, ...); the
    // inverted marks and the other Latin-1 signs are silent.
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
           (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

}  // namespace

double estimated_speech_seconds(std::string_view text) {
    const std::u32string cps = decode_utf8(text);
    int letters = 0, words = 0, stops = 0, commas = 0, digits = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const bool blank = is_unicode_white_space(c);
        if (!blank && !in_word) ++words;
        in_word = !blank;
        if (is_letter(c)) ++letters;
        else if (c >= U'0' && c <= U'9') ++digits;
        else if (c == U',') ++commas;
        // A run of marks ("?!", "...") before a blank or the end is one pause.
        else if (is_stop(c) && (i + 1 == cps.size() || is_unicode_white_space(cps[i + 1]))) ++stops;
    }
    if (words == 0) return 0.0;
    return BASE + LETTER * letters + WORD * words + STOP * stops + COMMA * commas + DIGIT * digits;
}

double speech_speed_factor(std::optional<int> rate) {
    constexpr double MIN_WPM = 80.0;
    constexpr double NORMAL_WPM = 170.0;
    constexpr double MAX_WPM = 449.0;
    if (!rate) return 1.0;
    const double r = std::clamp(*rate, -100, 100) / 100.0;
    const double wpm = r < 0 ? NORMAL_WPM + (NORMAL_WPM - MIN_WPM) * r : NORMAL_WPM + (MAX_WPM - NORMAL_WPM) * r;
    return wpm / NORMAL_WPM;
}
