#pragma once
// Small text helpers shared by the activities, and the controls help that
// H and F1 speak during play and in the menu.

#include <string>
#include <vector>

extern const char* const CONTROLS_TEXT;

// Rounds to the nearest whole number, an exact half to the even neighbour.
long long round_half_even(double value);

// First character upper case, the rest lower case (UTF-8 aware for Spanish).
std::string capitalize_text(const std::string& text);

std::string join_texts(const std::vector<std::string>& parts, const std::string& separator);
