// Fuzzes the server's handling of what players send: two sessions share one
// hall; the input is split between them and into reads at points taken from
// the input. Replies must always be whole lines of valid JSON objects, the
// lane table must stay consistent, time-outs must fire when due, and the
// quick reading of requests must agree with the general one.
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
// The exact-form reading of a request must mean what the general JSON
// reading of the same line means.
void check_quick_reading(std::string_view chunk) {
    std::size_t start = 0;
    while (start <= chunk.size()) {
        std::size_t lf = chunk.find('\n', start);
        if (lf == std::string_view::npos) lf = chunk.size();
        const auto line = chunk.substr(start, lf - start);
        if (auto quick = hall::parse_canonical_request(line); quick && *quick != hall::parse_general_request(line))
            std::abort();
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
    limits.greet_timeout = 2.0;  // 200 reads
    limits.line_timeout = 1.0;   // 100 reads
    hall::HallSession a(hall, 1, limits), b(hall, 2, limits);
    double now = 0.0;
    std::size_t at = 0;
    while (at < size) {
        // Control byte: low bit picks the session, the rest the read size.
        const std::uint8_t control = data[at++];
        const std::size_t len = std::min<std::size_t>(size - at, (control >> 1) + 1);
        hall::HallSession& who = (control & 1) ? b : a;
        const std::string_view chunk(reinterpret_cast<const char*>(data + at), len);
        check_quick_reading(chunk);
        auto result = who.feed(chunk, now);
        at += len;
        now += 0.01;
        check_output(result.output);
        for (hall::HallSession* session : {&a, &b}) {
            auto expired = session->expire(now);
            check_output(expired.output);
            if (expired.close && !session->finished()) std::abort();
            if (auto due = session->deadline(); due && *due <= now) std::abort();  // expire() left it overdue
        }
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
