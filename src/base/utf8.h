#pragma once
// UTF-8 helpers shared by the record files, the nickname rules and the hall
// protocol. "Valid" means well-formed: no overlong forms, no surrogates,
// nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

// Length of the valid sequence that starts at s[i], or 0 when the bytes there
// are not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// Code points of `s`; each byte that does not start a valid sequence becomes
// U+FFFD.
std::u32string decode_utf8(std::string_view s);

void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view cps);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
