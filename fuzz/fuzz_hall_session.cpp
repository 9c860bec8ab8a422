// Fuzzes the server's handling of what players send: three sessions on a
// server of two halls of two players each; the input is split between them
// and into reads at points taken from the input. Replies and the lines a hall
// sends to other players must always be whole lines of valid JSON objects,
// sent only to players still in that very hall; the lane table and the
// parties must stay consistent (at most four on a lane, each member on its
// lane, nobody gone still on one), no hall may hold more than its players,
// time-outs must fire when due, and the quick reading of requests must agree
// with the general one. The first two read lines as the TCP port does (a
// LineReader); the third speaks as the WebSocket port does: its chunks are
// pieces of messages (the control byte says which piece ends a message, and
// a message whose first byte is 0x02 is binary), each whole message one
// request; a binary or oversized one ends the connection.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hall_session.h"
#include "line_reader.h"

namespace {
void check_output(std::string_view out) {
    if (!out.empty() && out.back() != '\n') std::abort();
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t lf = out.find('\n', start);
        auto msg = hall::decode_line(out.substr(start, lf - start));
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

hall::HallSession* g_sessions[3] = {nullptr, nullptr, nullptr};
constexpr std::size_t kHallPlayers = 2;

// One per hall: what a hall sends goes to its own players only.
struct CheckedOutbox : hall::HallOutbox {
    const hall::HallState* from = nullptr;
    void deliver(hall::ConnectionId to, std::string_view line, bool) override {
        if (to < 1 || to > 3 || line.empty() || line.find('\n') != line.size() - 1) std::abort();
        const hall::HallSession* s = g_sessions[to - 1];
        if (s == nullptr || !s->greeted() || s->finished() || s->hall() != from) std::abort();
        check_output(line);
    }
};

void check_lanes(const hall::HallState& hall) {
    if (hall.player_count() > kHallPlayers) std::abort();
    for (int lane : hall.lanes()) {
        const auto party = hall.party(lane);
        if (party.size() > static_cast<std::size_t>(hall::MAX_PARTY)) std::abort();
        if (hall.holder(lane) != (party.empty() ? 0 : party.front())) std::abort();
        if (party.empty() && hall.game_in_progress(lane)) std::abort();
        for (auto who : party) {
            if (who < 1 || who > 3 || g_sessions[who - 1]->finished() || g_sessions[who - 1]->hall() != &hall)
                std::abort();
            if (hall.lane_of(who) != lane) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SeededRandom rng(size);
    hall::Halls halls({2, hall::DEFAULT_LANES, kHallPlayers}, &rng);
    CheckedOutbox outboxes[2];
    for (int n = 1; n <= 2; ++n) {
        outboxes[n - 1].from = halls.hall(n);
        halls.hall(n)->set_outbox(&outboxes[n - 1]);
    }
    hall::HallLimits limits;
    limits.max_line = 512;
    limits.line_burst = 64;
    limits.lines_per_second = 100;
    limits.greet_timeout = 2.0;         // 200 reads
    limits.line_timeout = 1.0;          // 100 reads
    limits.join_answer_timeout = 0.5;   // 50 reads
    hall::HallSession a(halls, 1, limits), b(halls, 2, limits), c(halls, 3, limits);
    hall::HallSession* all[3] = {&a, &b, &c};
    std::copy(all, all + 3, g_sessions);
    hall::LineReader lines_a(a, limits), lines_b(b, limits);
    hall::LineReader* readers[3] = {&lines_a, &lines_b, nullptr};
    bool message_starts = true;
    bool binary = false;
    std::string message;
    double now = 0.0;
    std::size_t at = 0;
    while (at < size) {
        // Control byte: its remainder by three picks the session, the
        // quotient the read size.
        const std::uint8_t control = data[at++];
        const std::size_t len = std::min<std::size_t>(size - at, control / 3 + 1);
        const int who = control % 3;
        std::string_view chunk(reinterpret_cast<const char*>(data + at), len);
        hall::HallSession::Result result;
        if (who < 2) {
            check_quick_reading(chunk);
            readers[who]->feed(chunk, now, result);
        } else if (!c.finished()) {
            if (message_starts) binary = !chunk.empty() && chunk[0] == 0x02;
            message.append(chunk);
            message_starts = (control & 0x40) != 0;
            if (binary || message.size() > limits.max_line) {
                c.disconnected();  // the port closes it (1003, 1009); a finished session reads nothing
            } else if (message_starts) {
                check_quick_reading(message);
                c.request(message, now, result);
                message.clear();
            }
        }
        at += len;
        now += 0.01;
        check_output(result.output);
        for (int i = 0; i < 3; ++i) {
            auto expired = readers[i] ? readers[i]->expire(now) : all[i]->expire(now);
            check_output(expired.output);
            if (expired.close && !all[i]->finished()) std::abort();
            const auto due = readers[i] ? readers[i]->deadline() : all[i]->deadline();
            if (due && *due <= now) std::abort();  // expire() left it overdue
        }
        halls.tick(now, limits);
        std::size_t present = 0;
        for (hall::HallSession* session : all) {
            if (session->hall() == nullptr) continue;
            if (!session->greeted() || session->finished() || session->hall()->number_of(session->id()) == 0)
                std::abort();
            ++present;
        }
        for (int n = 1; n <= 2; ++n) check_lanes(*halls.hall(n));
        if (halls.player_count() != present) std::abort();
    }
    for (hall::HallSession* session : all) {
        session->disconnected();
        for (int n = 1; n <= 2; ++n) check_lanes(*halls.hall(n));
    }
    for (int n = 1; n <= 2; ++n)
        for (int lane : halls.hall(n)->lanes())
            if (halls.hall(n)->holder(lane) != 0) std::abort();
    if (halls.player_count() != 0) std::abort();
    std::fill(g_sessions, g_sessions + 3, nullptr);
    return 0;
}
