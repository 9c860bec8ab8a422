// Fuzzes the server's handling of what players send: two sessions share one
// hall; the input is split between them and into reads at points taken from
// the input. Replies must always be whole lines of valid JSON objects, and
// the lane table must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hall_session.h"

namespace {
void check_output(const std::string& out) {
    if (!out.empty() && out.back() != '\n') std::abort();
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t lf = out.find('\n', start);
        auto msg = hall::decode_line(std::string_view(out).substr(start, lf - start));
        if (!msg || !hall::message_type(*msg)) std::abort();
        start = lf + 1;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hall::HallState hall;
    hall::HallLimits limits;
    limits.max_line = 512;
    limits.line_burst = 64;
    limits.lines_per_second = 100;
    hall::HallSession a(hall, 1, limits), b(hall, 2, limits);
    double now = 0.0;
    std::size_t at = 0;
    while (at < size) {
        // Control byte: low bit picks the session, the rest the read size.
        const std::uint8_t control = data[at++];
        const std::size_t len = std::min<std::size_t>(size - at, (control >> 1) + 1);
        hall::HallSession& who = (control & 1) ? b : a;
        auto result = who.feed(std::string_view(reinterpret_cast<const char*>(data + at), len), now);
        at += len;
        now += 0.01;
        check_output(result.output);
        for (int lane : hall.lanes()) {
            auto holder = hall.holder(lane);
            if (holder != 0 && holder != 1 && holder != 2) std::abort();
        }
        if (hall.lane_of(1) && a.finished()) std::abort();
        if (hall.lane_of(2) && b.finished()) std::abort();
    }
    a.disconnected();
    b.disconnected();
    for (int lane : hall.lanes())
        if (hall.holder(lane) != 0) std::abort();
    return 0;
}
