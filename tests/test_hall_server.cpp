#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hall_session.h"
#include "test_hall_net.h"

using hall::HallLimits;
using hall::HallSession;
using hall::HallState;
using hall_test::RunningHall;
using hall_test::TestSocket;

namespace {

const std::string kWelcome = "{\"type\": \"welcome\", \"lanes\": [10, 15, 20, 25, 30, 40]}\n";

// Two players sharing one hall, fed whole lines at a fixed time.
class SessionTest : public ::testing::Test {
protected:
    std::string say(HallSession& who, const std::string& bytes) {
        last = who.feed(bytes, now);
        return last.output;
    }
    static std::string enter(int lane) { return "{\"type\": \"enter_lane\", \"lane\": " + std::to_string(lane) + "}\n"; }
    static std::string leave(int lane) { return "{\"type\": \"leave_lane\", \"lane\": " + std::to_string(lane) + "}\n"; }
    static std::string ok(int lane) { return "{\"type\": \"enter_lane_ok\", \"lane\": " + std::to_string(lane) + "}\n"; }
    static std::string denied(int lane) {
        return "{\"type\": \"enter_lane_denied\", \"lane\": " + std::to_string(lane) + "}\n";
    }
    void greet_both() {
        ASSERT_EQ(say(ana, "{\"type\": \"hello\", \"player_id\": \"a\", \"name\": \"Ana\"}\n"), kWelcome);
        ASSERT_EQ(say(bea, "{\"type\": \"hello\", \"player_id\": \"b\", \"name\": \"Bea\"}\n"), kWelcome);
    }
    static bool is_error(const std::string& out) {
        auto msg = hall::decode_line(out.substr(0, out.find('\n')));
        return out.find('\n') == out.size() - 1 && msg && hall::message_type(*msg) == "error" &&
               !hall::message_string(*msg, "message").value_or("").empty();
    }

    HallState hall;
    HallSession ana{hall, 1};
    HallSession bea{hall, 2};
    HallSession::Result last;
    double now = 100.0;
};

}  // namespace

TEST_F(SessionTest, GreetingAndStatusAreAnsweredExactly) {
    greet_both();
    // The server's ready-made lines match what the serializer writes.
    EXPECT_EQ(kWelcome, hall::to_line(hall.welcome()));
    EXPECT_EQ(hall.status_line(), hall::to_line(hall.status()));
    EXPECT_EQ(ok(20), hall::to_line(hall::MessageBuilder("enter_lane_ok").with("lane", 20).message()));
    EXPECT_EQ(denied(20), hall::to_line(hall::MessageBuilder("enter_lane_denied").with("lane", 20).message()));
    EXPECT_EQ(last.events, std::vector<std::string>{"hello name=\"Bea\" player_id=b"});
    EXPECT_EQ(say(ana, "{\"type\":\"status_request\"}\n"),
              "{\"type\": \"status\", \"lanes\": {\"10\": \"free\", \"15\": \"free\", \"20\": \"free\", "
              "\"25\": \"free\", \"30\": \"free\", \"40\": \"free\"}}\n");
    say(ana, enter(25));
    EXPECT_EQ(say(bea, "{\"type\": \"status_request\"}\n"),
              "{\"type\": \"status\", \"lanes\": {\"10\": \"free\", \"15\": \"free\", \"20\": \"free\", "
              "\"25\": \"occupied\", \"30\": \"free\", \"40\": \"free\"}}\n");
}

TEST_F(SessionTest, ALaneBelongsToItsClaimerUntilItIsFreed) {
    greet_both();
    struct Step {
        HallSession* who;
        std::string line;
        std::string reply;  // "!" stands for one error message
    };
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
        EXPECT_FALSE(last.close);
    }
}

TEST_F(SessionTest, LeavingByByeOrByDroppingFreesTheLane) {
    greet_both();
    ASSERT_EQ(say(ana, enter(30)), ok(30));
    EXPECT_EQ(say(ana, "{\"type\": \"bye\"}\n"), "");
    EXPECT_TRUE(last.close);
    EXPECT_EQ(hall.holder(30), 0u);
    EXPECT_EQ(say(ana, enter(30)), "");  // nothing after bye
    ASSERT_EQ(say(bea, enter(30)), ok(30));
    EXPECT_EQ(bea.disconnected(), std::vector<int>{30});
    EXPECT_EQ(hall.holder(30), 0u);
}

TEST_F(SessionTest, MalformedRequestsGetAnErrorAndTheConnectionGoesOn) {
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
    };
    // Before the greeting, lane requests are refused too.
    EXPECT_TRUE(is_error(say(ana, enter(20))));
    EXPECT_TRUE(is_error(say(ana, "{\"type\": \"status_request\"}\n")));
    greet_both();
    for (const auto& line : bad) {
        EXPECT_TRUE(is_error(say(ana, line + "\n"))) << line;
        EXPECT_FALSE(last.close) << line;
    }
    EXPECT_EQ(say(ana, "\n  \r\n"), "");  // blank lines are ignored
    EXPECT_EQ(say(ana, enter(20)), ok(20));
}

TEST_F(SessionTest, OverlongLineIsCutOffAndByteByByteInputMatchesWholeLines) {
    greet_both();
    std::string script = enter(15) + "{\"type\": \"status_request\"}\n" + leave(15) + enter(10);
    std::string split_output;
    for (char c : script) split_output += say(ana, std::string(1, c));
    HallState other_hall;
    HallSession whole(other_hall, 1);
    whole.feed("{\"type\": \"hello\"}\n", now);
    EXPECT_EQ(split_output, whole.feed(script, now).output);

    std::string out = say(bea, std::string(HallLimits{}.max_line + 1, 'x'));
    EXPECT_TRUE(is_error(out));
    EXPECT_TRUE(last.close);
    EXPECT_EQ(say(bea, "{\"type\": \"status_request\"}\n"), "");
}

TEST(HallSessionFlood, TooManyLinesTooFastAreCutOffButASteadyPaceIsServed) {
    HallState hall;
    HallLimits limits;
    limits.line_burst = 5;
    limits.lines_per_second = 10;
    HallSession steady(hall, 1, limits), flood(hall, 2, limits);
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
    auto r = flood.feed("{\"type\": \"hello\"}\n" + burst, t);
    EXPECT_TRUE(r.close);
    EXPECT_EQ(r.events, (std::vector<std::string>{"hello name=\"Jugador\" player_id=?", "cut off: flood"}));
    // Four status replies fitted in the bucket after the greeting.
    std::size_t replies = 0;
    for (std::size_t at = 0; (at = r.output.find("\"status\"", at)) != std::string::npos; ++at) ++replies;
    EXPECT_EQ(replies, 4u);
}

TEST(HallNames, NicknamesAreMadeSafeToShowAndLog) {
    struct Case {
        std::string raw;
        std::string clean;
    };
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
    EXPECT_EQ(hall::sanitize_player_id("0f8fad5b-d9cb-469f-a165-70867728950e"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(hall::sanitize_player_id("a b"), "?");
    EXPECT_EQ(hall::sanitize_player_id(std::string(65, 'a')), "?");
}

// ---- the server on loopback -----------------------------------------------

TEST(HallServerSockets, ServesPlayersAndCutsOffOnesThatMisbehave) {
    hall::HallServerOptions options;
    options.limits.max_output = 8 * 1024;
    options.limits.line_burst = 1e9;  // isolate the unread-output bound
    options.socket_send_buffer = 4096;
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
    EXPECT_TRUE(hog.read_to_end().has_value());

    // One that sends a line that never ends.
    auto longline = TestSocket::connect_to(server.port());
    longline.send_all(std::string(hall::HallLimits{}.max_line + 100, 'y'));
    auto reply = longline.read_line();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(hall::message_type(*hall::decode_line(*reply)), "error");
    EXPECT_TRUE(longline.read_to_end().has_value());

    // Others are served meanwhile, malformed lines included.
    auto good = TestSocket::connect_to(server.port());
    good.send_all("{\"type\": \"hello\", \"player_id\": \"p\", \"name\": \"Buena\"}\nbasura\n"
                  "{\"type\": \"enter_lane\", \"lane\": 10}\n");
    EXPECT_EQ(good.read_line().value_or("") + "\n", kWelcome);
    EXPECT_EQ(hall::message_type(*hall::decode_line(good.read_line().value_or("{}"))), "error");
    EXPECT_EQ(good.read_line(), "{\"type\": \"enter_lane_ok\", \"lane\": 10}");
    good.close();

    server.stop();
    const std::string log = server.log();
    EXPECT_NE(log.find("cut off: not reading its replies"), std::string::npos) << log;
    EXPECT_NE(log.find("cut off: line too long"), std::string::npos) << log;
    EXPECT_NE(log.find("hello name=\"Buena\" player_id=p"), std::string::npos) << log;
    EXPECT_NE(log.find("lane 10 freed"), std::string::npos) << log;
    // One line per event, each tagged with its connection.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("ecopista-hall: conn ", 0), 0u) << line;
}

TEST(HallServerSockets, ConnectionsBeyondTheLimitAreToldTheHallIsFull) {
    hall::HallServerOptions options;
    options.max_connections = 1;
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
