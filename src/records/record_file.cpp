#include "records/record_file.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/real_text.h"
#include "base/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

// True when the arrays and objects of `text` nest no deeper than the limit.
// Brackets inside strings do not count; the text need not be valid JSON.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > RECORD_MAX_DEPTH) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t len = utf8_sequence_length(s, i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for each byte that is not UTF-8
                ++i;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

// Shortest round-trip digits, written positionally while the decimal point
// falls within 16 digits of the first one and from 1e-4 upward, otherwise
// in exponent form with a sign and at least two exponent digits.
void append_real(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no infinities or NaN
        return;
    }
    const std::string shortest = shortest_scientific(v);
    std::string_view sci(shortest);
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int n = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    }
}

void append_value(std::string& out, const Json& value, int level) {
    auto newline = [&](int indent_level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent_level) * 2, ' ');
    };
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                append_string(out, it.key());
                out += ": ";
                append_value(out, it.value(), level + 1);
            }
            newline(level);
            out += '}';
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                append_value(out, element, level + 1);
            }
            newline(level);
            out += ']';
            return;
        }
        case Json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            append_real(out, value.get<double>());
            return;
        case Json::value_t::binary:
            if (auto digits = record_big_integer(value)) {
                out += *digits;
                return;
            }
            out += "null";
            return;
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
    }
}

Json big_integer(std::string_view digits) {
    return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()), RECORD_BIG_INTEGER_SUBTYPE);
}

// Builds the value of a record file as the parser reads it, like nlohmann's
// own builder (members in file order, a repeated key keeps its first place
// and its last value), except that an integer too large for 64 bits keeps the
// digits it was written with instead of becoming a rounded real.
class RecordBuilder : public nlohmann::json_sax<Json> {
public:
    explicit RecordBuilder(Json& root) : root_(root) {}

    bool null() override { return put(nullptr) != nullptr; }
    bool boolean(bool value) override { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) override { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t& text) override {
        // The parser only falls back to a real for digits without a point or
        // an exponent when they overflow 64 bits.
        if (text.find_first_of(".eE") == string_t::npos) return put(big_integer(text)) != nullptr;
        return put(value) != nullptr;
    }
    bool string(string_t& value) override { return put(std::move(value)) != nullptr; }
    bool binary(binary_t& value) override { return put(std::move(value)) != nullptr; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override {
        member_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Places a value where the text stands: the root, the next element of the
    // open array, or the member whose key was read last. The place stays
    // valid while the value is open, since its parent grows only after it.
    template <typename Value>
    Json* put(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        if (open_.back()->is_array()) {
            open_.back()->push_back(Json(std::forward<Value>(value)));
            return &open_.back()->back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }
    bool open(Json container) {
        open_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
};

}  // namespace

std::optional<std::string_view> record_big_integer(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != RECORD_BIG_INTEGER_SUBTYPE) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<nlohmann::ordered_json> parse_record_text(std::string_view text) {
    // The parser takes a NUL byte for the end of the text, so JSON followed by
    // a NUL and anything else would read as the JSON alone; no JSON text holds
    // a NUL byte.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!nesting_within_limit(text)) return std::nullopt;
    // The parser rejects bytes that are not UTF-8 inside strings and any byte
    // above ASCII outside them, so a successful parse means valid UTF-8.
    Json value;
    RecordBuilder builder(value);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return value;
}

std::optional<nlohmann::ordered_json> read_record(const RecordStore& store, std::string_view name) {
    std::optional<std::string> text = store.read(name);
    if (!text) return std::nullopt;
    return parse_record_text(*text);
}

bool write_record(RecordStore& store, std::string_view name, const nlohmann::ordered_json& value) {
    return store.replace(name, format_record_json(value));
}

std::string format_record_json(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value, 0);
    return out;
}
