#pragma once
// Reals as text, the same on every host and in every locale. GCC's library
// has std::to_chars and std::from_chars for reals; libc++ 13 (the browser
// build) has neither, so there the classic locale's streams stand in.

#include <optional>
#include <string>
#include <string_view>

// v (finite) in exponent form, "1.5e+00", with the fewest significant digits
// that read back as v.
std::string shortest_scientific(double v);

// The real that the whole of `text` spells in C syntax (no leading '+', no
// blanks), or nothing when it does not or is out of range.
std::optional<double> read_real(std::string_view text);
