#include "web/key_codes.h"

#include <array>
#include <cstdint>

namespace {

// Both Enter keys, both digit-zero keys and both Controls are the same key
// to the game. F1 is also the help key where the browser lets it through;
// H is the one the page documents.
constexpr std::array<KeyCode, 26> KEYS{{
    {"ArrowUp", Key::up},
    {"ArrowDown", Key::down},
    {"ArrowLeft", Key::left},
    {"ArrowRight", Key::right},
    {"Enter", Key::enter},
    {"NumpadEnter", Key::enter},
    {"Space", Key::space},
    {"Escape", Key::escape},
    {"Backspace", Key::backspace},
    {"F1", Key::f1},
    {"Digit0", Key::zero},
    {"Numpad0", Key::zero},
    {"KeyC", Key::c},
    {"KeyH", Key::h},
    {"KeyI", Key::i},
    {"KeyJ", Key::j},
    {"KeyM", Key::m},
    {"KeyN", Key::n},
    {"KeyP", Key::p},
    {"KeyR", Key::r},
    {"KeyS", Key::s},
    {"KeyT", Key::t},
    {"Comma", Key::comma},
    {"Period", Key::period},
    {"ControlLeft", Key::control},
    {"ControlRight", Key::control},
}};

}  // namespace

std::span<const KeyCode> key_codes() { return KEYS; }

Key key_from_code(std::string_view code) {
    for (const auto& [name, key] : KEYS) {
        if (name == code) return key;
    }
    return Key::other;
}

int key_id_from_code(std::string_view code) {
    // FNV-1a, kept positive: codes are short ASCII names, and the filter of
    // held keys only needs them told apart.
    std::uint32_t hash = 2166136261u;
    for (const char c : code) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return static_cast<int>(hash & 0x7fffffffu);
}
