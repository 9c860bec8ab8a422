/*
 * Builds one line from the pieces of a text WebSocket message and keeps the message's total size
 * within the bound.
 */
#include "hall_ws_text.h"

namespace hall {

WsLineAssembler::Verdict WsLineAssembler::take(std::string_view piece, bool binary, bool last, std::string& line) {
    if (binary) return Verdict::binary;
    // Written as a difference so that adding a huge piece cannot overflow; size_ therefore never
    // exceeds max_.
    if (piece.size() > max_ - size_) return Verdict::too_big;
    size_ += piece.size();
    for (char c : piece) line += (c == '\n' || c == '\r') ? ' ' : c;
    if (!last) return Verdict::more;
    line += '\n';
    size_ = 0;
    return Verdict::line;
}

}  // namespace hall
