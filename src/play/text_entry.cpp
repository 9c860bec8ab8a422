/*
 * Keeps the line as UTF-8 and builds the words said back for each change. Whenever characters are
 * counted or erased, the line is decoded to code points, so the length limit and Backspace work on
 * whole characters rather than bytes. untouched_ decides whether the first type or erase replaces
 * the preset instead of editing it.
 */
#include "play/text_entry.h"

#include "base/utf8.h"

namespace {

// Covers the C0 controls, DEL and the C1 range, so a tab (0x09) or DEL (0x7F) is refused by type.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

std::string trimmed(const std::string& text) {
    std::u32string cps = decode_utf8(text);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && is_unicode_white_space(cps[begin])) ++begin;
    while (end > begin && is_unicode_white_space(cps[end - 1])) --end;
    // Only the blanks at the two ends are cut; blanks inside the line stay.
    return encode_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

}  // namespace

std::string spoken_character(char32_t c) {
    switch (c) {
    case U' ': return "espacio";
    case U'.': return "punto";
    case U',': return "coma";
    case U'-': return "guion";
    case U'_': return "guion bajo";
    case U'\'': return "apóstrofo";
    default: break;
    }
    if (is_unicode_white_space(c)) return "espacio";
    std::string out;
    append_utf8(out, c);
    return out;
}

void TextEntry::reset(std::string preset) {
    preset_ = std::move(preset);
    text_ = preset_;
    untouched_ = true;
}

std::string TextEntry::type(char32_t c) {
    // Code points above 0x10FFFF and surrogate halves are not Unicode scalar values, so they are
    // dropped with nothing said and the preset stays untouched.
    if (is_control(c) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    if (untouched_) {
        text_.clear();
        untouched_ = false;
    }
    // The limit counts code points: with max_chars_ 3 and "ñab" stored (four bytes), a fourth
    // character is refused.
    if (decode_utf8(text_).size() >= max_chars_) {
        return "Máximo de " + std::to_string(max_chars_) + " caracteres.";
    }
    append_utf8(text_, c);
    return spoken_character(c);
}

std::string TextEntry::erase() {
    if (untouched_) {
        untouched_ = false;
        text_.clear();
        return preset_.empty() ? "Vacío." : "Borrado: " + preset_ + ". Vacío.";
    }
    std::u32string cps = decode_utf8(text_);
    if (cps.empty()) return "Vacío.";
    const char32_t last = cps.back();
    cps.pop_back();
    text_ = encode_utf8(cps);
    std::string said = "Borrado: " + spoken_character(last) + ".";
    if (cps.empty()) said += " Vacío.";
    return said;
}

std::string TextEntry::readout() const { return text_.empty() ? "Vacío." : text_; }

std::string TextEntry::result() const {
    std::string out = trimmed(text_);
    return out.empty() ? trimmed(preset_) : out;
}
