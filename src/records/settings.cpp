/*
 * Keeps the player's settings as members of one JSON object in the settings record, and reads each
 * member back leniently. Every save is a whole read-modify-write of that record through
 * load_settings and save_settings, so the other members and their order are kept. Loaders find
 * their key with member and coerce whatever type is stored through to_truth_value, to_real_number
 * or to_whole_number. When the value cannot be used, they fall back to a default. Text is trimmed
 * of Unicode white space and accepted only in plain decimal forms before it is converted.
 */
#include "records/settings.h"

#include "base/real_text.h"
#include "base/utf8.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "records/record_file.h"

using Json = nlohmann::ordered_json;

namespace {

// Unicode White_Space, plus the information separators U+001C to U+001F that
// Unicode classes as paragraph and segment separators.
bool is_unicode_space(char32_t c) { return is_unicode_white_space(c) || (c >= 0x1C && c <= 0x1F); }

// `s` without Unicode white space at either end.
std::string trim_unicode_space(std::string_view s) {
    // Working on code points means a space encoded in several bytes is tested as one whole
    // character, not byte by byte.
    std::u32string cps = decode_utf8(s);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && is_unicode_space(cps[begin])) ++begin;
    while (end > begin && is_unicode_space(cps[end - 1])) --end;
    return encode_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [sign] digits [. [digits]] | [sign] . digits, then an optional exponent.
bool is_decimal_real(std::string_view s) {
    // Accepts "1.", ".5" and "1e+3". Rejects ".", "1e", "inf" and "nan", because they have no
    // mantissa digits or no exponent digits.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// Trims, checks the decimal form, then drops a leading plus, so " +2.5 " and "2.5" reach read_real
// as the same text.
std::optional<double> parse_real(std::string_view text) {
    std::string s = trim_unicode_space(text);
    if (!is_decimal_real(s)) return std::nullopt;
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    return read_real(digits);
}

// Only an optional sign followed by ASCII digits passes, so " 42 " gives 42 while "4.0" and ""
// give nothing.
std::optional<long long> parse_whole(std::string_view text) {
    std::string s = trim_unicode_space(text);
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::string_view unsigned_part = digits;
    if (!unsigned_part.empty() && unsigned_part.front() == '-') unsigned_part.remove_prefix(1);
    if (unsigned_part.empty()) return std::nullopt;
    for (char c : unsigned_part)
        if (!is_digit(c)) return std::nullopt;
    long long value = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports an out-of-range value, so "9223372036854775808", one past the largest
    // long long, gives nothing instead of a wrapped value.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The member, or nullptr when the object lacks it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// When the record is unreadable or not an object, load_settings gives an empty object, and the
// write then leaves a record holding only this key.
void save_member(const char* key, Json value, RecordStore& store) {
    Json data = load_settings(store);
    data[key] = std::move(value);  // in place when present, else appended last
    save_settings(data, store);
}

}  // namespace

// Null, false, zero, an empty string and an empty container are false. Everything else is true, so
// the string "0" counts as true.
bool to_truth_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        // nlohmann's empty() is false for every string, so test the text itself.
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        // Only an integer beyond 64 bits reads as binary, and it is never zero.
        case Json::value_t::binary: return record_big_integer(value).has_value();
        case Json::value_t::discarded: return false;
    }
    return false;
}

// Integers beyond 2^53 round when converted, e.g. 9007199254740993 becomes 9007199254740992.
// Strings and big-integer digits go through parse_real, and non-finite reals give nothing.
std::optional<double> to_real_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            double v = value.get<double>();
            if (!std::isfinite(v)) return std::nullopt;
            return v;
        }
        case Json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::string: return parse_real(value.get_ref<const std::string&>());
        case Json::value_t::binary:
            if (auto digits = record_big_integer(value)) return parse_real(*digits);
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Big integers fall to the default case and give nothing. Strings must be whole, so "3.5" fails
// while the real 3.5 gives 3.
std::optional<long long> to_whole_number(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            std::uint64_t v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
            return static_cast<long long>(v);
        }
        case Json::value_t::number_float: {
            // Truncating toward zero first turns -2.7 into -2, and lets -2^63 itself pass, since
            // that is the smallest long long.
            double v = std::trunc(value.get<double>());
            // 2^63 is exactly representable; every finite double below it converts.
            if (!std::isfinite(v) || v < -0x1p63 || v >= 0x1p63) return std::nullopt;
            return static_cast<long long>(v);
        }
        case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case Json::value_t::string: return parse_whole(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

// Only the outer shape is tested. Each loader copes with its own member being of any type.
bool is_settings_record(const Json& value) { return value.is_object(); }

// A missing, unparsable or non-object record reads as an empty object, so every loader returns its
// default.
Json load_settings(const RecordStore& store) {
    std::optional<Json> data = read_record(store, SETTINGS_FILE_NAME);
    if (!data || !is_settings_record(*data)) return Json::object();
    return std::move(*data);
}

void save_settings(const Json& data, RecordStore& store) {
    write_record(store, SETTINGS_FILE_NAME, data);  // a failed write is ignored
}

// Absent counts as false. A stored "yes" or 1 counts as true.
bool load_bumpers(const RecordStore& store) {
    const Json data = load_settings(store);
    const Json* v = member(data, "bumpers");
    return v != nullptr && to_truth_value(*v);
}

void save_bumpers(bool enabled, RecordStore& store) { save_member("bumpers", enabled, store); }

double load_timing_bias(const RecordStore& store) {
    const Json data = load_settings(store);
    const Json* v = member(data, "timing_bias");
    // A string such as "0.25" gives 0.25, and anything unusable gives the 0.0 default.
    std::optional<double> seconds = v ? to_real_number(*v) : std::nullopt;
    return seconds.value_or(0.0);
}

void save_timing_bias(double seconds, RecordStore& store) {
    // Stored as a JSON real, so a bias of 0 is written as 0.0.
    save_member("timing_bias", Json(seconds), store);
}

std::optional<double> load_touch_timing_bias(const RecordStore& store) {
    const Json data = load_settings(store);
    const Json* v = member(data, "touch_timing_bias");
    // Unlike the timing bias, an unusable value gives nothing rather than 0.0, so a caller can
    // tell an unset bias from a zero one.
    return v ? to_real_number(*v) : std::nullopt;
}

void save_touch_timing_bias(double seconds, RecordStore& store) {
    save_member("touch_timing_bias", Json(seconds), store);
}

std::string load_difficulty(const RecordStore& store) {
    const Json data = load_settings(store);
    const Json* v = member(data, "difficulty");
    if (v != nullptr && v->is_string()) {
        const auto& id = v->get_ref<const std::string&>();
        // The match is exact and case-sensitive. Any other string, or a non-string, falls back to
        // the first known id.
        for (const char* known : DIFFICULTY_IDS)
            if (id == known) return id;
    }
    return DIFFICULTY_IDS.front();
}

void save_difficulty(const std::string& difficulty_id, RecordStore& store) {
    save_member("difficulty", difficulty_id, store);
}

bool load_difficulty_suggested(const RecordStore& store) {
    const Json data = load_settings(store);
    const Json* v = member(data, "difficulty_suggested");
    return v != nullptr && to_truth_value(*v);
}

void save_difficulty_suggested(bool value, RecordStore& store) {
    save_member("difficulty_suggested", value, store);
}

bool load_timing_calibrated(const RecordStore& store) {
    const Json data = load_settings(store);
    const Json* v = member(data, "timing_calibrated");
    return v != nullptr && to_truth_value(*v);
}

void save_timing_calibrated(bool value, RecordStore& store) {
    save_member("timing_calibrated", value, store);
}

std::string _new_uuid4(RandomSource& rng) {
    static constexpr char hex[] = "0123456789abcdef";
    unsigned char bytes[16];
    // Each of the 16 bytes comes from rng.choice_index(256). The next two lines then overwrite the
    // version and variant bits.
    for (auto& b : bytes) b = static_cast<unsigned char>(rng.choice_index(256));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0F];
    }
    return out;
}

std::string load_player_id(RandomSource& rng, RecordStore& store) {
    Json data = load_settings(store);
    const Json* v = member(data, "player_id");
    // A falsy value such as "" or 0 is treated as no id and replaced. If saving the new id fails,
    // the next load makes yet another.
    if (v != nullptr && to_truth_value(*v)) {
        // Never validated: whatever is stored identifies the player.
        if (v->is_string()) return v->get<std::string>();
        // A non-string id is returned as its record text, e.g. 42 gives "42" and true gives
        // "true".
        return format_record_json(*v);
    }
    std::string id = _new_uuid4(rng);
    data["player_id"] = id;
    save_settings(data, store);
    return id;
}

void save_player_id(const std::string& player_id, RecordStore& store) {
    save_member("player_id", player_id, store);
}

std::string load_nickname(const RecordStore& store) {
    const Json data = load_settings(store);
    const Json* v = member(data, "nickname");
    // The stored string is returned as is. Only saving passes a name through _sanitize_nickname.
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

void save_nickname(const std::string& name, RecordStore& store) {
    save_member("nickname", _sanitize_nickname(name), store);
}

std::string load_mp_host(const RecordStore& store) {
    const Json data = load_settings(store);
    const Json* v = member(data, "mp_host");
    // An empty stored string is returned as it is. Only a missing or non-string value gives
    // DEFAULT_MP_HOST.
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(DEFAULT_MP_HOST);
}

void save_mp_host(const std::string& host, RecordStore& store) { save_member("mp_host", host, store); }

int load_mp_port(const RecordStore& store) {
    const Json data = load_settings(store);
    const Json* v = member(data, "mp_port");
    std::optional<long long> port = v ? to_whole_number(*v) : std::nullopt;
    // "8080" and 8080.9 both give 8080. Only conversion failure or a value outside int falls back,
    // and no port range is enforced.
    if (!port || *port < INT_MIN || *port > INT_MAX) return DEFAULT_MP_PORT;
    return static_cast<int>(*port);
}

void save_mp_port(int port, RecordStore& store) { save_member("mp_port", port, store); }

std::string _sanitize_nickname(const std::string& name) {
    std::string flat = name;
    // Line breaks become spaces before trimming, so "  Ana\n" gives "Ana", while an inner break
    // becomes a space.
    for (char& c : flat)
        if (c == '\r' || c == '\n') c = ' ';
    std::u32string cps = decode_utf8(trim_unicode_space(flat));
    // Because the cut comes after trimming, a long name cut at a space can end with that space.
    if (cps.size() > NICKNAME_MAX_LEN) cps.resize(NICKNAME_MAX_LEN);  // cut after trimming
    return encode_utf8(cps);
}
