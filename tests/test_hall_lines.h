#pragma once
// A hall session read as the TCP port reads it: the bytes cut into lines by
// a LineReader, each line one request. Tests feed it bytes, whole lines or
// pieces of them, as a socket would deliver them.

#include <optional>
#include <string_view>
#include <vector>

#include "halls.h"
#include "hall_session.h"
#include "line_reader.h"

namespace hall_test {

class LineSession {
public:
    LineSession(hall::Halls& halls, hall::ConnectionId id, const hall::HallLimits& limits = {},
                double connected_at = 0.0)
        : limits_(limits), session_(halls, id, limits_, connected_at), lines_(session_, limits_) {}

    hall::HallSession::Result feed(std::string_view bytes, double now) { return lines_.feed(bytes, now); }
    std::optional<double> deadline() const { return lines_.deadline(); }
    hall::HallSession::Result expire(double now) { return lines_.expire(now); }
    std::vector<int> disconnected() { return session_.disconnected(); }

    hall::ConnectionId id() const { return session_.id(); }
    hall::HallState* hall() const { return session_.hall(); }
    bool greeted() const { return session_.greeted(); }
    bool finished() const { return session_.finished(); }

private:
    hall::HallLimits limits_;
    hall::HallSession session_;
    hall::LineReader lines_;
};

}  // namespace hall_test
