/*
 * Checks the text form of record files: format_record_json writes ordered_json with two-space
 * indentation, empty containers kept on one line and no final newline, and parse_record_text reads
 * such text back. Strings keep valid non-ASCII as is, escape quotes, backslashes and control
 * characters, and turn each byte that is not UTF-8 into U+FFFD. Integers print exactly, reals
 * print in the shortest form that reads back, and non-finite values are written as null. Parsing
 * keeps members in file order, so formatting reproduces the input.
 */
#include "records/record_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

TEST(RecordFormat, NestedLayoutWithEmptyContainersAndNoFinalNewline) {
    Json v = Json::parse(R"({"a": [1, {"b": []}, {}], "c": {"d": null, "e": true, "f": false}, "g": {}})");
    EXPECT_EQ(format_record_json(v),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {\n"
              "      \"b\": []\n"
              "    },\n"
              "    {}\n"
              "  ],\n"
              "  \"c\": {\n"
              "    \"d\": null,\n"
              "    \"e\": true,\n"
              "    \"f\": false\n"
              "  },\n"
              "  \"g\": {}\n"
              "}");
    // Empty top-level containers print on one line with no line breaks.
    EXPECT_EQ(format_record_json(Json::array()), "[]");
    EXPECT_EQ(format_record_json(Json::object()), "{}");
}

TEST(RecordFormat, StringsKeepNonAsciiAndEscapeControls) {
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        {"María ¡Pavo! 日本 🎳", "\"María ¡Pavo! 日本 🎳\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7f", "\"\x7f\""},  // DEL is not a control character JSON must escape
        {"\u2028", "\"\u2028\""},
        // Bytes that are not UTF-8 (stray continuation, truncated sequence,
        // overlong form, surrogate) become U+FFFD, one per byte.
        {"a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_record_json(Json(c.in)), c.out) << c.in;
        // Every formatted string, replacement characters included, must parse again.
        EXPECT_TRUE(parse_record_text(c.out)) << c.out;
    }
    // Keys are written like strings.
    Json obj = Json::object();
    obj["ñ\n"] = 1;
    EXPECT_EQ(format_record_json(obj), "{\n  \"ñ\\n\": 1\n}");
}

// Reals stay in positional form from 1e-4 up to below 1e16, with .0 added to whole values; outside
// that range they switch to an exponent of at least two digits, as in 1e-05 and 1e+16.
TEST(RecordFormat, NumbersTable) {
    struct Case { Json in; const char* out; };
    const Case cases[] = {
        {Json(0), "0"},
        {Json(-42), "-42"},
        {Json(std::uint64_t{18446744073709551615ull}), "18446744073709551615"},
        {Json(std::int64_t{-9223372036854775807ll - 1}), "-9223372036854775808"},
        {Json(0.0), "0.0"},
        {Json(-0.0), "-0.0"},
        {Json(1.0), "1.0"},
        {Json(-3.0), "-3.0"},
        {Json(0.1), "0.1"},
        {Json(-0.25), "-0.25"},
        {Json(1.0 / 3.0), "0.3333333333333333"},
        {Json(1e15), "1000000000000000.0"},
        {Json(1234567890123456.0), "1234567890123456.0"},
        {Json(1e16), "1e+16"},
        {Json(12345678901234567890.0), "1.2345678901234567e+19"},
        {Json(0.0001), "0.0001"},
        {Json(0.00012), "0.00012"},
        {Json(1e-05), "1e-05"},
        {Json(1.5e-07), "1.5e-07"},
        {Json(1e100), "1e+100"},
        {Json(5e-324), "5e-324"},
        {Json(1.7976931348623157e308), "1.7976931348623157e+308"},
        {Json(std::nan("")), "null"},
        {Json(-INFINITY), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_record_json(c.in), c.out);
}

TEST(RecordFormat, RealsRoundTripInTheirShortestForm) {
    // Random bit patterns cover subnormals and extreme exponents; NaN and infinities are skipped
    // because they format as null.
    std::mt19937_64 gen(12345);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = gen();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        std::string text = format_record_json(Json(v));
        auto back = parse_record_text(text);
        ASSERT_TRUE(back && back->is_number_float()) << text;
        ASSERT_EQ(back->get<double>(), v) << text;
        // Shortest: one significant digit fewer no longer reads back.
        std::string mantissa = text.substr(0, text.find('e'));
        std::string digits;
        for (char c : mantissa)
            if (c >= '0' && c <= '9') digits += c;
        // Leading zeros go, and the min keeps the count within the string when every digit is
        // zero, as for 0.0; trailing zeros go next, which leaves only the significant digits.
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        if (digits.size() > 1) {
            char fewer[64];
            // A precision of n-2 prints n-1 significant digits: 0.3333333333333333 has 16, so
            // %.14e gives 15, which must read back as a different double.
            std::snprintf(fewer, sizeof fewer, "%.*e", static_cast<int>(digits.size()) - 2, v);
            ASSERT_NE(std::strtod(fewer, nullptr), v) << text << " could be " << fewer;
        }
    }
}

TEST(RecordRead, ParsedMembersKeepFileOrderAndFormattingRoundTrips) {
    const std::string text = "{\n  \"z\": 1,\n  \"a\": [\n    \"é\",\n    2.5\n  ],\n  \"m\": {}\n}";
    auto v = parse_record_text(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(format_record_json(*v), text);
    // A repeated key keeps its first place and takes its last value.
    EXPECT_EQ(format_record_json(parse_record_text(R"({"a": 1, "b": [2], "a": {"c": 3}})").value()),
              "{\n  \"a\": {\n    \"c\": 3\n  },\n  \"b\": [\n    2\n  ]\n}");
}

}  // namespace
