#pragma once
// How a WebSocket message becomes what the hall session reads: the protocol
// is one JSON object per text message there and one per line on the plain
// TCP port, so each text message is handed on, piece by piece as it arrives,
// as exactly one line.

#include <cstddef>
#include <string>
#include <string_view>

namespace hall {

class WsLineAssembler {
public:
    // Messages longer than `max_message` bytes are refused (the same bound
    // as a line on the TCP port).
    explicit WsLineAssembler(std::size_t max_message) : max_(max_message) {}

    enum class Verdict {
        more,     // the message goes on; its bytes so far were appended
        line,     // the message ended: its last bytes and a line feed were appended
        binary,   // not text: close with 1003, nothing appended
        too_big,  // longer than the bound: close with 1009, nothing appended
    };

    // `piece`: the next payload bytes of the message being read; `binary`:
    // the message's kind; `last`: the message ends with this piece. Line
    // feeds and carriage returns inside a message become blanks (JSON white
    // space, and a control character inside a JSON string is invalid either
    // way), so one message never reads as two requests.
    Verdict take(std::string_view piece, bool binary, bool last, std::string& line);

    // Bytes of the unfinished message taken so far.
    std::size_t pending() const { return size_; }

private:
    std::size_t max_;
    std::size_t size_ = 0;
};

}  // namespace hall
