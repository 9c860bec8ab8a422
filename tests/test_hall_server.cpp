/*
 * Exercises the hall's line protocol and its socket server. SessionTest puts several LineSession
 * objects on one shared Halls and feeds them byte strings at a chosen time, then checks the exact
 * reply text, the close flag and the logged events. The standalone tests use the same approach for
 * rate limits, time-outs and name cleaning. The socket tests start a RunningHall on loopback, talk
 * to it through TestSocket, and read the server log after stop. Sessions that share a Halls see
 * each other's lane claims, so the order of feed calls inside a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hall_session.h"
#include "test_hall_lines.h"
#include "test_hall_net.h"

using hall::HallLimits;
using hall::HallSession;
using hall_test::LineSession;
using hall::Halls;
using hall::HallState;
using hall_test::RunningHall;
using hall_test::TestSocket;

namespace {

// The exact welcome line, including its newline. Many tests compare the first output line against
// it, so a change to the lane list or to the serializer's spacing breaks all of them together.
const std::string kWelcome = "{\"type\": \"welcome\", \"lanes\": [10, 15, 20, 25, 30, 40]}\n";

// Two players sharing one hall, fed whole lines at a fixed time.
class SessionTest : public ::testing::Test {
protected:
    // Keeps the whole Result in last so a test can inspect close and events after the call, and
    // returns only the output text. Every call uses the fixture's fixed clock, now.
    std::string say(LineSession& who, const std::string& bytes) {
        last = who.feed(bytes, now);
        return last.output;
    }
    // These builders produce the exact wire spacing (": " and ", "), because replies are compared
    // byte for byte.
    static std::string enter(int lane) { return "{\"type\": \"enter_lane\", \"lane\": " + std::to_string(lane) + "}\n"; }
    static std::string leave(int lane) { return "{\"type\": \"leave_lane\", \"lane\": " + std::to_string(lane) + "}\n"; }
    static std::string ok(int lane) { return "{\"type\": \"enter_lane_ok\", \"lane\": " + std::to_string(lane) + "}\n"; }
    static std::string denied(int lane) {
        return "{\"type\": \"enter_lane_denied\", \"lane\": " + std::to_string(lane) + "}\n";
    }
    void greet_both() {
        ASSERT_EQ(first_line(say(ana, "{\"type\": \"hello\", \"player_id\": \"a\", \"name\": \"Ana\"}\n")), kWelcome);
        ASSERT_EQ(first_line(say(bea, "{\"type\": \"hello\", \"player_id\": \"b\", \"name\": \"Bea\"}\n")), kWelcome);
    }
    // If there is no newline, find returns npos and npos + 1 wraps to 0, so the result is empty.
    // For "a\nb\n" it returns "a\n".
    static std::string first_line(const std::string& out) { return out.substr(0, out.find('\n') + 1); }
    // An output counts as one error only if its single newline is its last byte, it decodes with
    // type "error", and it carries a non-empty message string.
    static bool is_error(const std::string& out) {
        auto msg = hall::decode_line(out.substr(0, out.find('\n')));
        return out.find('\n') == out.size() - 1 && msg && hall::message_type(*msg) == "error" &&
               !hall::message_string(*msg, "message").value_or("").empty();
    }

    // hall is declared after halls, so it binds to halls.front() once halls is built. ana and bea
    // are connections 1 and 2 on that one hall.
    Halls halls;
    HallState& hall = halls.front();
    LineSession ana{halls, 1};
    LineSession bea{halls, 2};
    HallSession::Result last;
    double now = 100.0;
};

}  // namespace

// greet_both checks only the first line of each greeting, because more lines follow the welcome on
// the same reply.
TEST_F(SessionTest, GreetingAndStatusAreAnsweredExactly) {
    greet_both();
    // The server's ready-made lines match what the serializer writes.
    EXPECT_EQ(kWelcome, hall::to_line(hall.welcome()));
    EXPECT_EQ(hall.status_line(), hall::to_line(hall.status()));
    EXPECT_EQ(ok(20), hall::to_line(hall::MessageBuilder("enter_lane_ok").with("lane", 20).message()));
    EXPECT_EQ(denied(20), hall::to_line(hall::MessageBuilder("enter_lane_denied").with("lane", 20).message()));
    // last still holds the result of Bea's greeting, the last call greet_both made.
    EXPECT_EQ(last.events, (std::vector<std::string>{"hello name=\"Bea\" player_id=b", "entered Salón 1"}));
    EXPECT_EQ(say(ana, "{\"type\":\"status_request\"}\n"),
              "{\"type\": \"status\", \"lanes\": {\"10\": \"free\", \"15\": \"free\", \"20\": \"free\", "
              "\"25\": \"free\", \"30\": \"free\", \"40\": \"free\"}}\n");
    // Ana's claim in the shared hall shows up in Bea's status, because both sessions use the same
    // HallState.
    say(ana, enter(25));
    EXPECT_EQ(say(bea, "{\"type\": \"status_request\"}\n"),
              "{\"type\": \"status\", \"lanes\": {\"10\": \"free\", \"15\": \"free\", \"20\": \"free\", "
              "\"25\": \"occupied\", \"30\": \"free\", \"40\": \"free\"}}\n");
}

TEST_F(SessionTest, ALaneBelongsToItsClaimerUntilItIsFreed) {
    greet_both();
    struct Step {
        LineSession* who;
        std::string line;
        std::string reply;  // "!" stands for one error message
    };
    // Each step depends on the ones before it. For example, Bea's leave(20) is refused because Ana
    // still holds lane 20, and Bea's final enter(20) succeeds only after Ana has freed 20 and Bea
    // has freed 40.
    const std::vector<Step> steps = {
        {&ana, enter(20), ok(20)},
        {&bea, enter(20), denied(20)},      // taken
        {&ana, enter(25), denied(25)},      // one lane at a time
        {&ana, enter(20), ok(20)},          // asking again for one's own lane
        {&bea, leave(20), "!"},             // only the holder frees it
        {&bea, enter(20), denied(20)},
        {&bea, enter(35), denied(35)},      // no lane at 35
        {&bea, enter(40), ok(40)},
        {&ana, leave(40), "!"},
        {&ana, leave(20), ""},
        {&bea, enter(20), denied(20)},      // bea holds 40
        {&bea, leave(40), ""},
        {&bea, enter(20), ok(20)},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::string out = say(*steps[i].who, steps[i].line);
        if (steps[i].reply == "!")
            EXPECT_TRUE(is_error(out)) << "step " << i << ": " << out;
        else
            EXPECT_EQ(out, steps[i].reply) << "step " << i;
        // A refused or invalid request never closes the connection; only bye, floods, over-long
        // lines and time-outs do.
        EXPECT_FALSE(last.close);
    }
}

TEST_F(SessionTest, LeavingByByeOrByDroppingFreesTheLane) {
    greet_both();
    ASSERT_EQ(say(ana, enter(30)), ok(30));
    // bye produces no reply but sets close, and it frees the lane in the same call, as the holder
    // check below shows.
    EXPECT_EQ(say(ana, "{\"type\": \"bye\"}\n"), "");
    EXPECT_TRUE(last.close);
    EXPECT_EQ(hall.holder(30), 0u);
    EXPECT_EQ(say(ana, enter(30)), "");  // nothing after bye
    ASSERT_EQ(say(bea, enter(30)), ok(30));
    // When Bea's connection drops, disconnected() reports the lanes it held, here just 30, and
    // afterwards the hall shows 30 with no holder.
    EXPECT_EQ(bea.disconnected(), std::vector<int>{30});
    EXPECT_EQ(hall.holder(30), 0u);
}

TEST_F(SessionTest, MalformedRequestsGetAnErrorAndTheConnectionGoesOn) {
    // The list covers text that fails to parse, a non-object, a truncated object, a missing or
    // non-string type, an unknown type, a lane that is missing, a string, fractional, null or
    // beyond int range, invalid UTF-8 bytes, and enter_hall without a usable hall.
    const std::vector<std::string> bad = {
        "not json",
        "[1, 2]",
        "{\"type\": \"enter_lane\"",
        "{}",
        "{\"type\": 5}",
        "{\"type\": \"dance\"}",
        "{\"type\": \"enter_lane\"}",
        "{\"type\": \"enter_lane\", \"lane\": \"20\"}",
        "{\"type\": \"enter_lane\", \"lane\": 20.5}",
        "{\"type\": \"leave_lane\", \"lane\": null}",
        "{\"type\": \"enter_lane\", \"lane\": 99999999999}",
        "{\"name\": \"\xff\xfe\"}",
        "{\"type\": \"enter_hall\"}",
        "{\"type\": \"enter_hall\", \"hall\": \"1\"}",
    };
    // Before the greeting, lane requests are refused too.
    EXPECT_TRUE(is_error(say(ana, enter(20))));
    EXPECT_TRUE(is_error(say(ana, "{\"type\": \"status_request\"}\n")));
    greet_both();
    for (const auto& line : bad) {
        EXPECT_TRUE(is_error(say(ana, line + "\n"))) << line;
        EXPECT_FALSE(last.close) << line;
    }
    // A line that holds only blanks or a carriage return is skipped without any reply.
    EXPECT_EQ(say(ana, "\n  \r\n"), "");  // blank lines are ignored
    EXPECT_EQ(say(ana, enter(20)), ok(20));
}

// The same script is fed once byte by byte and once whole. The whole copy gets its own Halls so
// Ana's claims cannot change its answers, and its greeting output is thrown away.
TEST_F(SessionTest, OverlongLineIsCutOffAndByteByByteInputMatchesWholeLines) {
    greet_both();
    std::string script = enter(15) + "{\"type\": \"status_request\"}\n" + leave(15) + enter(10);
    std::string split_output;
    for (char c : script) split_output += say(ana, std::string(1, c));
    Halls other_halls;
    LineSession whole(other_halls, 1);
    whole.feed("{\"type\": \"hello\"}\n", now);
    EXPECT_EQ(split_output, whole.feed(script, now).output);

    // max_line + 1 bytes with no newline is one byte past the limit, enough to get an error and a
    // close.
    std::string out = say(bea, std::string(HallLimits{}.max_line + 1, 'x'));
    EXPECT_TRUE(is_error(out));
    EXPECT_TRUE(last.close);
    // After a close the session answers nothing more, even a valid request.
    EXPECT_EQ(say(bea, "{\"type\": \"status_request\"}\n"), "");
}

// The bucket holds 5 lines and refills at 10 per second. Steady's lines come exactly 0.1 s apart,
// so each one earns back the single token it spends and it is never cut off.
TEST(HallSessionFlood, TooManyLinesTooFastAreCutOffButASteadyPaceIsServed) {
    Halls hall;
    HallLimits limits;
    limits.line_burst = 5;
    limits.lines_per_second = 10;
    LineSession steady(hall, 1, limits), flood(hall, 2, limits);
    const std::string status = "{\"type\": \"status_request\"}\n";
    double t = 0.0;
    steady.feed("{\"type\": \"hello\"}\n", t);
    for (int i = 0; i < 50; ++i) {
        t += 0.1;  // exactly the allowed rate
        auto r = steady.feed(status, t);
        ASSERT_FALSE(r.close) << i;
        ASSERT_EQ(r.output.rfind("{\"type\": \"status\"", 0), 0u);
    }
    std::string burst;
    for (int i = 0; i < 7; ++i) burst += status;
    // All nine lines arrive at one instant. hello and enter_lane use 2 of the 5 tokens, three
    // status requests use the rest, and the fourth status request trips the cut.
    auto r = flood.feed("{\"type\": \"hello\"}\n{\"type\": \"enter_lane\", \"lane\": 20}\n" + burst, t);
    EXPECT_TRUE(r.close);
    // The lane is freed with the cut, not only once the socket has gone.
    EXPECT_EQ(r.events, (std::vector<std::string>{"hello name=\"Jugador\" player_id=?", "entered Salón 1",
                                                  "cut off: flood, lane 20 freed"}));
    EXPECT_EQ(hall.front().holder(20), 0u);
    // Three status replies fitted in the bucket after the greeting and claim.
    std::size_t replies = 0;
    // at is moved past each match so the next find looks for a later occurrence.
    for (std::size_t at = 0; (at = r.output.find("\"status\"", at)) != std::string::npos; ++at) ++replies;
    EXPECT_EQ(replies, 3u);
}

TEST_F(SessionTest, OnePlayerHoldsOneLaneWhateverTheConnection) {
    greet_both();
    // ana_again greets with Ana's player id on connection 3. anon1 has no id, and anon2's id is
    // not accepted, so those two are told apart only by connection.
    LineSession ana_again{halls, 3};
    LineSession anon1{halls, 4}, anon2{halls, 5};
    ASSERT_EQ(first_line(say(ana_again, "{\"type\": \"hello\", \"player_id\": \"a\", \"name\": \"Ana\"}\n")), kWelcome);
    say(anon1, "{\"type\": \"hello\", \"name\": \"X\"}\n");
    say(anon2, "{\"type\": \"hello\", \"player_id\": \"not an id!\"}\n");
    struct Step {
        LineSession* who;
        std::string line;
        std::string reply;
    };
    // ana_again is refused 30 while Ana holds 20 under the same id, and its second hello with id
    // "c" does not change that. Once Ana frees 20, ana_again gets 30, and then Ana is refused 40.
    const std::vector<Step> steps = {
        {&ana, enter(20), ok(20)},
        {&ana_again, enter(25), denied(25)},  // the same player on a second connection
        {&ana_again, enter(20), denied(20)},
        {&bea, enter(25), ok(25)},            // another player is unaffected
        // Players without a usable id are told apart by connection only.
        {&anon1, enter(10), ok(10)},
        {&anon2, enter(15), ok(15)},
        // A second greeting cannot take on another player's id.
        {&ana_again, "{\"type\": \"hello\", \"player_id\": \"c\"}\n", "hello"},
        {&ana_again, enter(30), denied(30)},
        {&ana, leave(20), ""},
        {&ana_again, enter(30), ok(30)},
        {&ana, enter(40), denied(40)},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string out = say(*steps[i].who, steps[i].line);
        // "hello": the greeting is answered again, starting with the welcome.
        if (steps[i].reply == "hello")
            EXPECT_EQ(first_line(out), kWelcome) << "step " << i;
        else
            EXPECT_EQ(out, steps[i].reply) << "step " << i;
        EXPECT_FALSE(last.close);
    }
    // The lane is recorded against the player id, not the connection that claimed it.
    EXPECT_EQ(hall.lane_of_player("a"), 30);
    // The refusal is logged, naming the lane held elsewhere.
    say(ana, enter(40));
    EXPECT_EQ(last.events, std::vector<std::string>{"enter_lane 40 denied: player a holds lane 30 on another connection"});
}

// With greet_timeout 10 and line_timeout 4, the deadline is the earlier of two times. The first is
// the greeting deadline, 0 + 10, which applies while ungreeted. The second is the first byte of
// the pending partial line plus 4. So a half line started at 2 gives 6, one started at 5 gives 9,
// half a hello at 8 gives min(10, 12) = 10, and half a hello at 1 gives min(10, 5) = 5.
TEST(HallSessionTimeouts, UngreetedAndUnfinishedLinesExpireIdlePlayersDoNot) {
    Halls hall;
    HallLimits limits;
    limits.greet_timeout = 10.0;
    limits.line_timeout = 4.0;
    const std::string hello = "{\"type\": \"hello\"}\n";
    struct Case {
        const char* what;
        std::vector<std::pair<double, std::string>> sends;  // (time, bytes)
        std::optional<double> deadline;                     // after the sends
        const char* event;                                  // logged at the deadline, if any
    };
    const std::vector<Case> cases = {
        {"silent", {}, 10.0, "cut off: no greeting within 10 s"},
        {"noise without greeting", {{1, "\n"}, {9, "{\"type\": \"status_request\"}\n"}}, 10.0,
         "cut off: no greeting within 10 s"},
        {"greeted and idle", {{1, hello}}, std::nullopt, nullptr},
        {"greeted, then half a line", {{1, hello}, {2, "{\"type\""}}, 6.0,
         "cut off: unfinished line held for 4 s"},
        // A line that keeps growing keeps the time of its first byte.
        {"growing line", {{1, hello}, {2, "{"}, {3, "\"ty"}, {5.5, "pe\""}}, 6.0,
         "cut off: unfinished line held for 4 s"},
        // Finishing the line and starting another restarts the clock.
        {"new line", {{1, hello}, {2, "{\"ty"}, {5, "pe\": \"status_request\"}\n{"}}, 9.0,
         "cut off: unfinished line held for 4 s"},
        {"finished line", {{1, hello}, {2, "{\"ty"}, {5, "pe\": \"status_request\"}\n"}}, std::nullopt, nullptr},
        // Half a line before greeting: the earlier deadline counts.
        {"half a hello", {{8, "{\"type\": \"he"}}, 10.0, "cut off: no greeting within 10 s"},
        {"early half a hello", {{1, "{\"type\": \"he"}}, 5.0, "cut off: unfinished line held for 4 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fourth argument starts the session's clock at 0, which is what the greeting deadline
        // of 10 is measured from.
        LineSession session(hall, 1, limits, 0.0);
        for (const auto& [t, bytes] : c.sends) {
            // No send happens at or past a deadline, so an expire check just before each send must
            // log nothing.
            ASSERT_TRUE(session.expire(t).events.empty());
            session.feed(bytes, t);
        }
        EXPECT_EQ(session.deadline(), c.deadline);
        if (!c.deadline) {
            auto r = session.expire(1e6);
            EXPECT_FALSE(r.close);
            EXPECT_TRUE(r.output.empty());
            continue;
        }
        // One millisecond before the deadline nothing is cut, and at the deadline itself the cut
        // happens, so the comparison includes equality.
        auto early = session.expire(*c.deadline - 0.001);
        EXPECT_FALSE(early.close);
        EXPECT_TRUE(early.events.empty());
        auto r = session.expire(*c.deadline);
        EXPECT_TRUE(r.close);
        EXPECT_EQ(r.events, std::vector<std::string>{c.event});
        auto msg = hall::decode_line(r.output.substr(0, r.output.find('\n')));
        ASSERT_TRUE(msg.has_value());
        EXPECT_EQ(hall::message_type(*msg), "error");
        // Once cut, the session has no deadline left, and later bytes, even a valid hello, get no
        // output.
        EXPECT_FALSE(session.deadline().has_value());  // finished: nothing more to cut off
        EXPECT_TRUE(session.feed(hello, *c.deadline).output.empty());
    }
}

// The cap is 24 characters, not bytes. Twenty-four ñ take 48 bytes and all fit. In the last case,
// 23 letters plus a blank reach the cap, and the trailing blank is dropped instead of kept.
TEST(HallNames, NicknamesAreMadeSafeToShowAndLog) {
    struct Case {
        std::string raw;
        std::string clean;
    };
    // Line breaks, escapes and other control characters become at most one blank between words,
    // invisible format characters and invalid bytes are removed, and a name left empty becomes the
    // default.
    const std::vector<Case> cases = {
        {"Ana", "Ana"},
        {"  José   María \t ", "José María"},
        {"line\nbreak\r\x1b[31mred", "line break [31mred"},
        {"evil\xE2\x80\xAEtxt.exe", "eviltxt.exe"},  // right-to-left override
        {"zero\xE2\x80\x8Bwidth", "zerowidth"},
        {"", "Jugador"},
        {"\x01\x02 \t", "Jugador"},
        {"bad\xff\xfe" "bytes", "badbytes"},
        {std::string(40, 'a'), std::string(24, 'a')},
        {"ñññññññññññññññññññññññññññ", "ññññññññññññññññññññññññ"},  // 24 characters, 48 bytes
        {"abcdefghijklmnopqrstuvw xyz", "abcdefghijklmnopqrstuvw"},   // no trailing blank at the cap
    };
    for (const auto& c : cases) {
        std::string got = hall::sanitize_name(c.raw, 24);
        EXPECT_EQ(got, c.clean) << c.raw;
        EXPECT_TRUE(hall::is_valid_utf8(got));
    }
    // A well-formed id passes through unchanged. One containing a blank or 65 characters long
    // comes back as "?", the same marker the anonymous players above use.
    EXPECT_EQ(hall::sanitize_player_id("0f8fad5b-d9cb-469f-a165-70867728950e"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(hall::sanitize_player_id("a b"), "?");
    EXPECT_EQ(hall::sanitize_player_id(std::string(65, 'a')), "?");
}

// ---- the server on loopback -----------------------------------------------

namespace {

// Separates three failures: no line at all, a line that does not decode, and a decoded message
// without a type.
std::string type_of(const std::optional<std::string>& line) {
    if (!line) return "(none)";
    auto msg = hall::decode_line(*line);
    return msg ? hall::message_type(*msg).value_or("(untyped)") : "(invalid)";
}

// The next line of `type`, skipping news of the hall (presence, footsteps)
// that may come between replies.
std::optional<hall::Message> next_of_type(TestSocket& s, const std::string& type, int timeout_ms = 5000) {
    // Skips at most 1000 non-matching lines. Each read gets its own timeout, so a silent socket
    // ends the search at the first timeout.
    for (int i = 0; i < 1000; ++i) {
        auto line = s.read_line(timeout_ms);
        if (!line) return std::nullopt;
        auto msg = hall::decode_line(*line);
        if (msg && hall::message_type(*msg) == type) return msg;
    }
    return std::nullopt;
}

}  // namespace

TEST(HallServerSockets, ServesPlayersAndCutsOffOnesThatMisbehave) {
    hall::HallServerOptions options;
    // A small output cap and a 4096-byte send buffer let unread replies reach the cap quickly, and
    // the huge burst size keeps the rate limit from cutting the hog first.
    options.limits.max_output = 8 * 1024;
    options.limits.line_burst = 1e9;  // isolate the unread-output bound
    options.limits.socket_send_buffer = 4096;
    RunningHall server(options);

    // A player that floods requests and never reads its replies.
    auto hog = TestSocket::connect_to(server.port(), 4096);
    ASSERT_TRUE(hog.ok());
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += "{\"type\": \"status_request\"}\n";
    hog.send_all("{\"type\": \"hello\", \"name\": \"Hog\"}\n");
    // Requests pile up in the kernel faster than the server answers them, so
    // the cut shows on the player's side as the end of its stream.
    for (int i = 0; i < 50; ++i)
        if (!hog.send_all(burst)) break;
    // read_to_end returning a value shows that the server ended the hog's stream.
    EXPECT_TRUE(hog.read_to_end().has_value());

    // One that sends a line that never ends.
    auto longline = TestSocket::connect_to(server.port());
    // max_line + 100 bytes without a newline must bring an error line first and then the end of
    // the stream.
    longline.send_all(std::string(hall::HallLimits{}.max_line + 100, 'y'));
    auto reply = longline.read_line();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(hall::message_type(*hall::decode_line(*reply)), "error");
    EXPECT_TRUE(longline.read_to_end().has_value());

    // Others are served meanwhile, malformed lines included.
    auto good = TestSocket::connect_to(server.port());
    // The greeting brings welcome, you and roster in that order. "basura" earns an error, and the
    // lane claim is still answered after it.
    good.send_all("{\"type\": \"hello\", \"player_id\": \"p\", \"name\": \"Buena\"}\nbasura\n"
                  "{\"type\": \"enter_lane\", \"lane\": 10}\n");
    EXPECT_EQ(good.read_line().value_or("") + "\n", kWelcome);
    EXPECT_EQ(type_of(good.read_line()), "you");
    EXPECT_EQ(type_of(good.read_line()), "roster");
    EXPECT_EQ(type_of(good.read_line()), "error");
    EXPECT_EQ(good.read_line(), "{\"type\": \"enter_lane_ok\", \"lane\": 10}");
    good.close();

    server.stop();
    const std::string log = server.log();
    EXPECT_NE(log.find("cut off: not reading its replies"), std::string::npos) << log;
    EXPECT_NE(log.find("cut off: line too long"), std::string::npos) << log;
    EXPECT_NE(log.find("hello name=\"Buena\" player_id=p"), std::string::npos) << log;
    // Closing good frees its lane 10, and that shows up in the log only after the stop.
    EXPECT_NE(log.find("lane 10 freed"), std::string::npos) << log;
    // One line per event, each tagged with its connection.
    std::istringstream lines(log);
    // Every log line must start with the fixed tag and a connection label, even for events from
    // different players.
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("ecopista-hall: conn ", 0), 0u) << line;
}

TEST(HallServerSockets, ConnectionsBeyondTheLimitAreToldTheHallIsFull) {
    hall::HallServerOptions options;
    // With room for one connection, the second one gets an error line and is closed without a
    // greeting.
    options.limits.max_connections = 1;
    RunningHall server(options);
    auto first = TestSocket::connect_to(server.port());
    first.send_all("{\"type\": \"hello\"}\n");
    ASSERT_TRUE(first.read_line().has_value());
    auto second = TestSocket::connect_to(server.port());
    auto reply = second.read_line();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(hall::message_type(*hall::decode_line(*reply)), "error");
    EXPECT_TRUE(second.read_to_end().has_value());
}

TEST(HallServerSockets, SilentAndHalfLineConnectionsAreCutOffGreetedIdleOnesStay) {
    hall::HallServerOptions options;
    // Both time-outs are 0.3 s, far shorter than the 20 s the reads below wait.
    options.limits.greet_timeout = 0.3;
    options.limits.line_timeout = 0.3;
    RunningHall server(options);

    auto idle = TestSocket::connect_to(server.port());
    idle.send_all("{\"type\": \"hello\", \"player_id\": \"idle\"}\n");
    ASSERT_EQ(idle.read_line().value_or("") + "\n", kWelcome);
    auto silent = TestSocket::connect_to(server.port());
    auto half_hello = TestSocket::connect_to(server.port());
    half_hello.send_all("{\"type\": \"hel");
    auto half_line = TestSocket::connect_to(server.port());
    half_line.send_all("{\"type\": \"hello\"}\n{\"type\": \"status_");
    ASSERT_EQ(half_line.read_line().value_or("") + "\n", kWelcome);

    // Each of the three is told why and closed; the bound is generous, the
    // time-outs short.
    for (TestSocket* s : {&silent, &half_hello, &half_line}) {
        auto rest = s->read_to_end(20000);
        ASSERT_TRUE(rest.has_value());
        // The greeted one was told its number and the roster first.
        if (s == &half_line) rest->erase(0, rest->find("\n", rest->find("\"roster\"")) + 1);
        auto msg = hall::decode_line(rest->substr(0, rest->find('\n')));
        ASSERT_TRUE(msg.has_value()) << *rest;
        EXPECT_EQ(hall::message_type(*msg), "error");
    }
    // By now the greeted player has been idle longer than either time-out.
    idle.send_all("{\"type\": \"status_request\"}\n");
    // The idle player was greeted and has no partial line, so neither time-out applies to it and
    // it is still served.
    EXPECT_TRUE(next_of_type(idle, "status").has_value());

    server.stop();
    const std::string log = server.log();
    std::size_t greet_cuts = 0, line_cuts = 0;
    for (std::size_t at = 0; (at = log.find("closed (cut off: no greeting within 0.3 s)", at)) != std::string::npos; ++at)
        ++greet_cuts;
    for (std::size_t at = 0; (at = log.find("closed (cut off: unfinished line held for 0.3 s)", at)) != std::string::npos;
         ++at)
        ++line_cuts;
    // half_hello is both ungreeted and holding a partial line, and both deadlines are 0.3 s, so
    // either message may name its cut. Only the total of 3 and at least one line cut are fixed.
    EXPECT_EQ(greet_cuts + line_cuts, 3u) << log;
    EXPECT_GE(line_cuts, 1u) << log;  // the greeted half line at least
}

TEST(HallServerSockets, AHallFullOfHalfLinesLetsANewcomerInOnceTheyTimeOut) {
    constexpr int kHolders = 500;
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // The soft descriptor limit is raised to at least 4096, capped by the hard limit. Both ends of
    // each connection live in this process, so 500 holders need about 1000 descriptors plus room
    // for the rest.
    lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, std::min<rlim_t>(lim.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 2 * kHolders + 100) GTEST_SKIP() << "descriptor limit too low: " << lim.rlim_cur;

    hall::HallServerOptions options;
    options.limits.max_connections = kHolders;
    options.limits.greet_timeout = 3.0;
    options.limits.line_timeout = 3.0;
    RunningHall server(options);
    const auto filling = std::chrono::steady_clock::now();
    std::vector<TestSocket> holders;
    for (int i = 0; i < kHolders; ++i) {
        holders.push_back(TestSocket::connect_to(server.port()));
        ASSERT_TRUE(holders.back().ok());
        // Even holders send half a greeting and odd holders greet and then leave half a line, so
        // both kinds of time-out are used to empty the hall after 3 s.
        ASSERT_TRUE(holders.back().send_all(i % 2 == 0 ? "{\"type\": \"hel" : "{\"type\": \"hello\"}\n{\"ty"));
    }
    // The newcomer asks until it is let in; while the holders last it is told
    // the hall is full.
    int refusals = 0;
    bool welcomed = false;
    bool first_try_after_timeout = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!welcomed && std::chrono::steady_clock::now() < give_up) {
        auto newcomer = TestSocket::connect_to(server.port());
        ASSERT_TRUE(newcomer.ok());
        newcomer.send_all("{\"type\": \"hello\", \"player_id\": \"new\"}\n");
        auto reply = newcomer.read_line(10000);
        if (refusals == 0 && !welcomed)
            first_try_after_timeout = std::chrono::steady_clock::now() - filling > std::chrono::milliseconds(2500);
        welcomed = reply && *reply + "\n" == kWelcome;
        if (!welcomed) {
            ++refusals;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(welcomed);
    // The holders did fill the hall first (unless this machine was so slow
    // that they had timed out before the first try).
    if (!first_try_after_timeout) {
        EXPECT_GE(refusals, 1);
    }
    // Each holder's stream must have ended, and the log must then show exactly 500 cuts, one per
    // holder.
    for (auto& h : holders) ASSERT_TRUE(h.read_to_end(10000).has_value());
    server.stop();
    const std::string log = server.log();
    std::size_t cuts = 0;
    for (std::size_t at = 0; (at = log.find("closed (cut off: ", at)) != std::string::npos; ++at) ++cuts;
    EXPECT_EQ(cuts, static_cast<std::size_t>(kHolders));
}

TEST(HallServerSockets, MemoryIsHandedBackOnceACrowdHasLeft) {
    hall::HallServerOptions options;
    // Memory is handed back only after at least 40 connections have left.
    options.release_after_leaving = 40;
    RunningHall server(options);
    auto crowd = [&](int n) {
        std::vector<TestSocket> players;
        for (int i = 0; i < n; ++i) {
            players.push_back(TestSocket::connect_to(server.port()));
            players.back().send_all("{\"type\": \"hello\", \"player_id\": \"p" + std::to_string(i) + "\"}\n");
        }
        for (auto& p : players) EXPECT_EQ(p.read_line().value_or("") + "\n", kWelcome);
        return players;
    };
    const std::string released = "memory released after ";
    // The returned vector is a temporary that is destroyed right away, so these 20 players
    // disconnect at once. That is fewer than 40 leaving, so nothing is released.
    crowd(20);  // fewer than the threshold leave: nothing to release
    {
        auto many = crowd(60);
        // Once the 20 are seen to have gone, with the 60 in, and a little
        // past the server's own wait before releasing: still nothing.
        auto closed = [](const std::string& log) {
            std::size_t n = 0;
            for (std::size_t at = 0; (at = log.find(": closed (", at)) != std::string::npos; ++at) ++n;
            return n;
        };
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The loop waits until all 20 closes are logged. The extra 1.5 s covers the server's own
        // delay before releasing, so a release that wrongly counted only those 20 would already be
        // visible.
        while (closed(server.log_so_far().value_or("")) < 20 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        auto log = server.log_so_far();
        ASSERT_TRUE(log.has_value());
        EXPECT_EQ(closed(*log), 20u);
        EXPECT_EQ(log->find(released), std::string::npos) << *log;
    }
    // Leaving this block destroys the 60 sockets. Together with the 20, that passes the threshold
    // of 40, and a release is logged.
    auto log = server.wait_for_log(released);
    ASSERT_TRUE(log.has_value()) << server.log_so_far().value_or("");
    // One release for the crowd, counting at least the 60 who left.
    const auto at = log->find(released);
    EXPECT_EQ(log->find(released, at + 1), std::string::npos);
    // Exactly one release is logged, and the count that follows the text is at least the 60 from
    // the second crowd.
    EXPECT_GE(std::stoi(log->substr(at + released.size())), 60);
}

TEST(HallServerSockets, APipelinedBurstIsAnsweredInFullAndInOrder) {
    // Far more requests in one go than one turn reads: the rest must be
    // served on later turns, with replies in request order and none lost.
    hall::HallServerOptions options;
    // Unlimited rate and a large output cap make sure only the reading and turn logic is tested,
    // not the cut-offs.
    options.limits.lines_per_second = std::numeric_limits<double>::infinity();
    options.limits.line_burst = std::numeric_limits<double>::infinity();
    options.limits.max_output = 64 * 1024 * 1024;
    RunningHall server(options);
    auto player = TestSocket::connect_to(server.port());
    ASSERT_TRUE(player.send_all("{\"type\": \"hello\", \"player_id\": \"burst\"}\n"));
    ASSERT_EQ(player.read_line().value_or("") + "\n", kWelcome);
    ASSERT_EQ(type_of(player.read_line()), "you");
    ASSERT_EQ(type_of(player.read_line()), "roster");
    constexpr int kRequests = 12000;  // about 600 KB of requests
    const std::vector<int>& lanes = hall::DEFAULT_LANES;
    std::string burst;
    // Each pair claims a lane and frees it right away. A leave by the holder has no reply, so
    // exactly one enter_lane_ok per pair is expected, for lane i modulo the lane count.
    for (int i = 0; i < kRequests; ++i) {
        const int lane = lanes[static_cast<std::size_t>(i) % lanes.size()];
        burst += "{\"type\": \"enter_lane\", \"lane\": " + std::to_string(lane) + "}\n{\"type\": \"leave_lane\", \"lane\": " +
                 std::to_string(lane) + "}\n";
    }
    // Sending on its own thread while this thread reads keeps both sides from stalling with full
    // socket buffers during the roughly 600 KB transfer.
    std::thread sender([&] { player.send_all(burst); });
    int answered = 0;
    for (; answered < kRequests; ++answered) {
        const int lane = lanes[static_cast<std::size_t>(answered) % lanes.size()];
        auto line = player.read_line(20000);
        // The first missing or out-of-order reply ends the loop, and answered records how far the
        // replies were correct.
        if (!line || *line != "{\"type\": \"enter_lane_ok\", \"lane\": " + std::to_string(lane) + "}") {
            ADD_FAILURE() << "reply " << answered << ": " << line.value_or("(none)");
            break;
        }
    }
    sender.join();
    EXPECT_EQ(answered, kRequests);
}
