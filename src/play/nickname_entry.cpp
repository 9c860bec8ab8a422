/*
 * Collects the multiplayer nickname as a UTF-32 string. Typed text arrives through text_typed,
 * Backspace removes the last character, and each change redraws the prompt line and speaks what
 * was added or removed. begin must run first, because it sets the callback. Enter hands the
 * current text to finish, and Escape hands it nothing.
 */
#include "play/nickname_entry.h"

#include "base/utf8.h"
#include "records/settings.h"

namespace {

const char* const PROMPT = "Elige un apodo para el multijugador (se guarda para la próxima vez):";

// How a character is heard on its own: a voice says nothing for a blank.
std::string character_name(char32_t c) {
    if (is_unicode_white_space(c)) return "espacio";
    std::string out;
    append_utf8(out, c);
    return out;
}

}  // namespace

std::string NicknameEntry::help_text() const {
    return "Escribe tu apodo para el multijugador: cada letra que escribes se repite en voz alta. Retroceso borra "
           "la última, Enter confirma el apodo y Escape elige el apodo Jugador.";
}

void NicknameEntry::begin(Done done) {
    take_over();
    done_ = std::move(done);
    text_.clear();
    ctx.host.show_lane_board();
    show_text();
    ctx.speak(std::string(PROMPT) + " Escríbelo y pulsa Enter para confirmarlo; Escape elige el apodo Jugador.");
}

std::string NicknameEntry::text() const { return encode_utf8(text_); }

void NicknameEntry::key_down(Key key) {
    switch (key) {
    case Key::enter:
        finish(text());
        return;
    case Key::escape:
        finish(std::nullopt);
        return;
    case Key::backspace:
        delete_last();
        return;
    case Key::f1:
        ctx.speak(help_text());
        return;
    default:
        // Letters, digits and blanks come as typed text.
        return;
    }
}

void NicknameEntry::text_typed(const std::string& utf8) {
    // Text is ignored while another activity holds the keys.
    if (!is_current()) return;
    const std::u32string typed = decode_utf8(utf8);
    if (typed.empty()) return;
    // The limit counts code points, not bytes. A typed chunk that would go past the limit is
    // refused whole rather than cut.
    if (text_.size() + typed.size() > NICKNAME_MAX_LEN) {
        ctx.speak("El apodo no puede tener más de " + std::to_string(NICKNAME_MAX_LEN) + " letras.");
        return;
    }
    text_ += typed;
    show_text();
    std::string heard;
    // When several characters arrive in one chunk, each is said by its own name, separated by
    // spaces.
    for (char32_t c : typed) heard += (heard.empty() ? "" : " ") + character_name(c);
    ctx.speak(heard);
}

void NicknameEntry::delete_last() {
    if (text_.empty()) {
        ctx.speak("No hay nada que borrar.");
        return;
    }
    const char32_t last = text_.back();
    text_.pop_back();
    show_text();
    ctx.speak("Borraste " + character_name(last) + ".");
}

void NicknameEntry::finish(std::optional<std::string> answer) {
    ctx.host.clear_list_text();
    // The callback may start another activity; it runs last.
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) done(answer);
}

void NicknameEntry::show_text() { ctx.host.set_list_text(std::string(PROMPT) + "\n> " + text()); }
