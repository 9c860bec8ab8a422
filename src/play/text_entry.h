#pragma once
// A line of text typed by a player who cannot see it: every character typed
// or erased is said back, and the whole line can be read on request. It
// starts from a preset that the first typed character replaces, as a
// selected field would. It only keeps the text and builds what to say; the
// activity that owns it speaks and decides what Enter and Escape mean.
//
// Characters arrive one code point at a time from the host's text input
// (never from key codes), so letters that are also game keys are plain text
// here.

#include <cstddef>
#include <string>

class TextEntry {
public:
    explicit TextEntry(std::size_t max_chars) : max_chars_(max_chars) {}

    // Starts over with `preset` shown and not yet replaced.
    void reset(std::string preset);

    // A typed character; what to say back (empty when nothing is said).
    // Control characters are ignored.
    std::string type(char32_t c);
    // Backspace: erases the last character (the whole preset while it has
    // not been replaced) and says what was erased.
    std::string erase();
    // The line as it stands, for reading it back.
    std::string readout() const;

    // The typed text, or the preset while nothing was typed.
    const std::string& text() const { return text_; }
    // The text with the blanks at both ends removed; the preset when that
    // leaves nothing.
    std::string result() const;
    bool untouched() const { return untouched_; }

private:
    std::size_t max_chars_;
    std::string preset_;
    std::string text_;
    bool untouched_ = true;
};

// How a single character is said: its name for blanks and the punctuation a
// voice would skip, else the character itself.
std::string spoken_character(char32_t c);
