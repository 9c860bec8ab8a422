/*
 * Implements the protocol's writer, message builders, line decoder and typed readers. write_value
 * walks the JSON tree itself, so objects and arrays get the ", " and ": " spacing in insertion
 * order, and it hands scalars to the library's own dump; serialize and to_line wrap it. Every
 * reader goes through member(), which yields null for a non-object or a missing key, and then
 * checks the value's type, so a member of the wrong type reads as absent. whole_number holds the
 * int range rules shared by message_int and message_int_list.
 */
#include "hall_protocol.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace hall {

namespace {

// Recursive. Each key is wrapped in a Message so that it is quoted and escaped like any string
// value, with the same replacement of bad UTF-8.
void write_value(const Message& v, std::string& out) {
    switch (v.type()) {
    case Message::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : v.items()) {
            if (!first) out += ", ";
            first = false;
            write_value(Message(key), out);
            out += ": ";
            write_value(member, out);
        }
        out += '}';
        break;
    }
    case Message::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : v) {
            if (!first) out += ", ";
            first = false;
            write_value(element, out);
        }
        out += ']';
        break;
    }
    default:
        // Scalars: the library's own writer, raw UTF-8, bad bytes replaced.
        out += v.dump(-1, ' ', false, Message::error_handler_t::replace);
        break;
    }
}

}  // namespace

std::string serialize(const Message& value) {
    std::string out;
    write_value(value, out);
    return out;
}

std::string to_line(const Message& value) {
    std::string out = serialize(value);
    out += '\n';
    return out;
}

// Starting from an empty ordered object makes `type` the first member. A later with() on an
// existing key overwrites the value but keeps that key's place.
MessageBuilder::MessageBuilder(std::string_view type) : msg_(Message::object()) {
    msg_["type"] = std::string(type);
}

MessageBuilder& MessageBuilder::with(std::string_view key, Message value) {
    msg_[std::string(key)] = std::move(value);
    return *this;
}

Message hello_message(std::string_view player_id, std::string_view name) {
    return MessageBuilder("hello").with("player_id", std::string(player_id)).with("name", std::string(name)).message();
}
Message enter_lane_message(int lane) { return MessageBuilder("enter_lane").with("lane", lane).message(); }
Message leave_lane_message(int lane) { return MessageBuilder("leave_lane").with("lane", lane).message(); }
Message status_request_message() { return MessageBuilder("status_request").message(); }
Message bye_message() { return MessageBuilder("bye").message(); }

std::optional<Message> decode_line(std::string_view line) {
    // \r counts as blank here, so a lone "\r" from a CRLF sender is dropped without parsing.
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return std::nullopt;
    if (!is_valid_utf8(line)) return std::nullopt;
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    Message parsed = Message::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;  // also covers the discarded (invalid) value
    return parsed;
}

bool LineFramer::feed(std::string_view bytes, std::vector<std::string>& out) {
    // The callback always returns true, so every complete line in `bytes` is copied.
    return feed_each(bytes, [&out](std::string_view line) {
        out.emplace_back(line);
        return true;
    });
}

namespace {
// The pointer refers into `msg` and is valid only while `msg` lives unchanged.
const Message* member(const Message& msg, std::string_view key) {
    if (!msg.is_object()) return nullptr;
    auto it = msg.find(key);
    return it == msg.end() ? nullptr : &*it;
}

// The library stores a parsed non-negative integer as unsigned, so {"lane": 20} takes the second
// branch. 3000000000 fails the range check, 20.0 gives 20, and 20.5, NaN and infinity give
// nothing.
std::optional<int> whole_number(const Message& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const auto x = v.get<std::int64_t>();
        if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(x);
    }
    if (v.is_number_unsigned()) {
        const auto x = v.get<std::uint64_t>();
        if (x > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(x);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        // The range is checked before the cast, because casting an out-of-range double to int is
        // undefined.
        if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(d);
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::string> message_type(const Message& msg) { return message_string(msg, "type"); }

std::optional<std::string> message_string(const Message& msg, std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<int> message_int(const Message& msg, std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr) return std::nullopt;
    return whole_number(*v);
}

std::optional<std::vector<int>> message_int_list(const Message& msg, std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr || !v->is_array()) return std::nullopt;
    std::vector<int> out;
    out.reserve(v->size());
    for (const auto& element : *v) {
        auto x = whole_number(element);
        // One bad element voids the whole list: [10, "x"] reads as absent. An empty array gives an
        // empty vector.
        if (!x) return std::nullopt;
        out.push_back(*x);
    }
    return out;
}

std::optional<std::map<std::string, std::string>> message_string_map(const Message& msg,
                                                                     std::string_view key) {
    const Message* v = member(msg, key);
    if (v == nullptr || !v->is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, value] : v->items())
        if (value.is_string()) out.emplace(k, value.get<std::string>());
    return out;
}

}  // namespace hall
