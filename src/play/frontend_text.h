#pragma once
// Small text helpers shared by the activities, and the controls help that
// H and F1 speak during play and in the menu.

#include <string>
#include <vector>

extern const char* const CONTROLS_TEXT;
// CONTROLS_TEXT as it holds in a game claimed in the hall (in_hall), where
// Escape goes back to the hall instead of the menu.
std::string controls_text(bool in_hall);

// Rounds to the nearest whole number, an exact half to the even neighbour.
long long round_half_even(double value);

// First character upper case, the rest lower case (UTF-8 aware for Spanish).
std::string capitalize_text(const std::string& text);

// "1 pin", "0 pines", "3 pines": the number and the noun agreeing with it.
std::string count_text(long long n, const std::string& one, const std::string& many);
// count_text for pins and for points, the two counts spoken most.
std::string pins_text(long long n);
std::string points_text(long long n);

std::string join_texts(const std::vector<std::string>& parts, const std::string& separator);
// "Ana", "Ana y Luis", "Ana, Luis y Eva".
std::string join_names(const std::vector<std::string>& names);
