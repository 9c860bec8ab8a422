#pragma once
// The TCP port's framing: one request per line. The bytes a socket delivers
// are cut into lines here and handed to the session one request at a time;
// the unfinished line waits here, with the time its first byte came, for the
// line time-out.

#include <cstddef>
#include <optional>
#include <string_view>

#include "hall/hall_protocol.h"
#include "hall_session.h"

namespace hall {

class LineReader {
public:
    LineReader(HallSession& session, const HallLimits& limits)
        : session_(session), framer_(limits.max_line), line_timeout_(limits.line_timeout) {}

    // Hands every whole line of `bytes` (received at `now`) to the session,
    // in order, until it ends; a line growing past the longest allowed cuts
    // the session off.
    void feed(std::string_view bytes, double now, HallSession::Result& out);
    HallSession::Result feed(std::string_view bytes, double now) {
        HallSession::Result out;
        feed(bytes, now, out);
        return out;
    }

    // The earlier of the session's deadline (its greeting) and the
    // unfinished line's; nothing when neither is owed.
    std::optional<double> deadline() const;
    // Cuts the session off if `now` has reached deadline(); the unfinished
    // line is the more specific reason when both have passed.
    HallSession::Result expire(double now);

    std::size_t pending() const { return framer_.pending(); }

private:
    HallSession& session_;
    LineFramer framer_;
    double line_timeout_;
    double partial_since_ = 0.0;  // when the unfinished line's first byte came
};

}  // namespace hall
