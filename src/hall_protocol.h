#pragma once
// Wire code of the hall protocol, shared by the game's client and the hall
// server: one JSON object per line, UTF-8, ended by a single line feed.
//
// Outgoing objects are written with ", " between members and ": " between a
// key and its value, members in insertion order, non-ASCII text as raw UTF-8.
// Incoming lines are decoded leniently: any valid JSON object with any
// spacing; blank lines, invalid UTF-8, invalid JSON and non-objects are
// dropped without a word.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utf8.h"

namespace hall {

using ::is_valid_utf8;

using Message = nlohmann::ordered_json;

inline constexpr int DEFAULT_PORT = 8766;
// Default lane columns of the hall grid, west to east.
inline const std::vector<int> DEFAULT_LANES = {10, 15, 20, 25, 30, 40};

// ---- writing ------------------------------------------------------------

// Serialises `value` on one line in the protocol's spacing, without the line
// feed. Invalid UTF-8 inside strings is replaced by U+FFFD so the output is
// always valid JSON.
std::string serialize(const Message& value);

// serialize() plus the terminating line feed.
std::string to_line(const Message& value);

// Builds one outgoing message; members keep the order in which they are
// added, `type` first.
class MessageBuilder {
public:
    explicit MessageBuilder(std::string_view type);
    MessageBuilder& with(std::string_view key, Message value);
    const Message& message() const { return msg_; }
    std::string line() const { return to_line(msg_); }
    operator const Message&() const { return msg_; }

private:
    Message msg_;
};

// Client-to-server messages.
Message hello_message(std::string_view player_id, std::string_view name);
Message enter_lane_message(int lane);
Message leave_lane_message(int lane);
Message status_request_message();
Message bye_message();

// ---- reading -----------------------------------------------------------

// Decodes one line (without its line feed). Returns nothing for a blank
// line, invalid UTF-8, invalid JSON, or a JSON value that is not an object.
std::optional<Message> decode_line(std::string_view line);

// Splits a byte stream into lines. Bytes after the last line feed wait for
// the next chunk. A line that grows past `max_line` bytes without a line
// feed puts the framer in the overflow state, after which it yields nothing.
class LineFramer {
public:
    static constexpr std::size_t DEFAULT_MAX_LINE = 64 * 1024;

    explicit LineFramer(std::size_t max_line = DEFAULT_MAX_LINE) : max_line_(max_line) {}

    // Appends `bytes` and moves every complete line (line feed removed) to
    // `out`. Returns false once the pending partial line is too long.
    bool feed(std::string_view bytes, std::vector<std::string>& out);

    // The same without copying lines: calls `on_line(std::string_view)` for
    // each complete line, in order; the view lives only during the call.
    // `on_line` returns false to stop, and the rest of `bytes` is dropped.
    template <class OnLine>
    bool feed_each(std::string_view bytes, OnLine&& on_line);

    bool overflowed() const { return overflowed_; }
    std::size_t pending() const { return buffer_.size(); }

private:
    void overflow() {
        overflowed_ = true;
        std::string().swap(buffer_);
    }

    std::size_t max_line_;
    std::string buffer_;
    bool overflowed_ = false;
};

template <class OnLine>
bool LineFramer::feed_each(std::string_view bytes, OnLine&& on_line) {
    if (overflowed_) return false;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lf = bytes.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf;
        if (buffer_.size() + (end - start) > max_line_) {
            overflow();
            return false;
        }
        if (lf == std::string_view::npos) {
            buffer_.append(bytes.substr(start));
            break;
        }
        bool go_on;
        if (buffer_.empty()) {
            go_on = on_line(bytes.substr(start, lf - start));
        } else {
            buffer_.append(bytes.substr(start, lf - start));
            go_on = on_line(std::string_view(buffer_));
            // Lines rarely arrive split; the next one needs no heap buffer.
            std::string().swap(buffer_);
        }
        if (!go_on) return true;
        start = lf + 1;
    }
    return true;
}

// Typed member access. A member of the wrong type counts as absent.
std::optional<std::string> message_type(const Message& msg);
std::optional<std::string> message_string(const Message& msg, std::string_view key);
// A whole number that fits an int (20 and 20.0 both qualify; 20.5 does not).
std::optional<int> message_int(const Message& msg, std::string_view key);
// A list of whole numbers; a list holding anything else counts as absent.
std::optional<std::vector<int>> message_int_list(const Message& msg, std::string_view key);
// An object whose string values are kept by key; members with other values
// are left out. Absent when the member is not an object.
std::optional<std::map<std::string, std::string>> message_string_map(const Message& msg,
                                                                     std::string_view key);

}  // namespace hall
