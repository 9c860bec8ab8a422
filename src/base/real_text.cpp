/*
 * Converts doubles to and from text through std::to_chars and std::from_chars where the library
 * has them for reals, or else through streams fixed to the classic locale, so the decimal point
 * never follows the user's locale.
 */
#include "base/real_text.h"

#include <charconv>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define ECOPISTA_REAL_CHARCONV 1
#endif

std::string shortest_scientific(double v) {
#ifdef ECOPISTA_REAL_CHARCONV
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    return std::string(buf, res.ptr);
#else
    // The correctly rounded form of the shortest length that reads back is
    // the one nearest to v, so this is the text to_chars would give.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::scientific;
    // Precision counts digits after the point, so this tries 1, 2, 3 significant digits and stops
    // at the first text that reads back as v; at max_digits10 every double reads back, so the loop
    // ends there anyway.
    for (int precision = 0;; ++precision) {
        out.str("");
        out << std::setprecision(precision) << v;
        if (precision + 1 >= std::numeric_limits<double>::max_digits10) return out.str();
        if (read_real(out.str()) == v) return out.str();
    }
#endif
}

std::optional<double> read_real(std::string_view text) {
    double value = 0.0;
#ifdef ECOPISTA_REAL_CHARCONV
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts a prefix, so text it stops short of, such as "1.5x", is rejected here.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
#else
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    if (!(in >> value) || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
#endif
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}
