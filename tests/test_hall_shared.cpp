// Shared play in the hall, socket-free: presence news, footsteps, parties on
// lanes and head-to-head games refereed by the server, and the halls of one
// server kept apart. Each player's inbox holds every line it got, its own
// replies and what others' actions sent it, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hall_session.h"
#include "test_hall_lines.h"
#include "rules/game.h"

using hall::ConnectionId;
using hall::HallLimits;
using hall::HallSession;
using hall_test::LineSession;
using hall::HallState;
using hall::Message;

namespace {

struct Inbox : hall::HallOutbox {
    std::map<ConnectionId, std::vector<Message>> got;
    std::map<ConnectionId, int> droppable;
    void deliver(ConnectionId to, std::string_view line, bool may_drop) override {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\n');
        auto msg = hall::decode_line(line.substr(0, line.size() - 1));
        ASSERT_TRUE(msg.has_value()) << line;
        got[to].push_back(*msg);
        if (may_drop) ++droppable[to];
    }
};

class SharedHall : public ::testing::Test {
protected:
    explicit SharedHall(std::uint64_t seed = 7, hall::HallPlan plan = {})
        : rng(seed), halls(std::move(plan), &rng), hall(halls.front()) {
        halls.set_outbox(&inbox);
    }

    // Player i (1-based) connects; not yet greeted.
    LineSession& connect(int i) {
        while (static_cast<int>(sessions.size()) < i) {
            const auto id = static_cast<ConnectionId>(sessions.size() + 1);
            sessions.push_back(std::make_unique<LineSession>(halls, id, limits, now));
        }
        return *sessions[static_cast<std::size_t>(i - 1)];
    }
    void greet(int i, const std::string& name) {
        say(i, hall::MessageBuilder("hello").with("player_id", "id" + std::to_string(i)).with("name", name));
    }
    // Sends one request; returns the errors it drew (0 or 1).
    int say(int i, const Message& msg) { return say_line(i, hall::to_line(msg)); }
    int say_line(int i, const std::string& line) {
        LineSession& s = connect(i);
        auto r = s.feed(line, now);
        last_events = r.events;
        int errors = 0;
        std::size_t start = 0;
        while (start < r.output.size()) {
            const auto lf = r.output.find('\n', start);
            auto msg = hall::decode_line(std::string_view(r.output).substr(start, lf - start));
            EXPECT_TRUE(msg.has_value());
            if (msg && hall::message_type(*msg) == "error") ++errors;
            if (msg) inbox.got[s.id()].push_back(*msg);
            start = lf + 1;
        }
        closed[i] = closed[i] || r.close;
        return errors;
    }
    // Takes player i's inbox.
    std::vector<Message> take(int i) {
        auto& box = inbox.got[static_cast<ConnectionId>(i)];
        std::vector<Message> out = std::move(box);
        box.clear();
        return out;
    }
    std::vector<std::string> types(int i) {
        std::vector<std::string> out;
        for (const auto& m : take(i)) out.push_back(hall::message_type(m).value_or("?"));
        return out;
    }
    void drain(std::initializer_list<int> players) {
        for (int i : players) take(i);
    }
    template <class T, class Read>
    std::vector<T> read_all(int i, Read read) {
        std::vector<T> out;
        for (const auto& m : take(i))
            if (auto v = read(m)) out.push_back(*v);
        return out;
    }

    SeededRandom rng;
    hall::Halls halls;
    HallState& hall;
    Inbox inbox;
    HallLimits limits;
    std::vector<std::unique_ptr<LineSession>> sessions;
    std::map<int, bool> closed;
    std::vector<std::string> last_events;  // logged by the last request
    double now = 100.0;
};

using Presence = hall::PresenceEvent;

}  // namespace

TEST_F(SharedHall, EveryOtherPlayerHearsEachHallEventOnce) {
    greet(1, "Ana");
    EXPECT_EQ(types(1), (std::vector<std::string>{"welcome", "you", "roster"}));
    greet(2, "Bea");
    auto bea = take(2);
    ASSERT_EQ(bea.size(), 3u);
    EXPECT_EQ(hall::read_you(bea[1]), 2);
    EXPECT_EQ(hall::read_roster(bea[2]), (std::vector<hall::HallPlayer>{{1, "Ana", 20, 5, std::nullopt}}));
    greet(3, "Caro");
    drain({3});

    say(1, hall::enter_lane_message(10));
    say(1, hall::lane_event_message(10, "strike"));
    say(1, hall::lane_event_message(10, "game_over", 187));
    say(2, hall::lane_event_message(10, "spare"));  // not Bea's lane: ignored without a word
    say(1, hall::leave_lane_message(10));
    EXPECT_EQ(say(1, hall::lane_event_message(10, "strike")), 0);  // no longer held: ignored
    say(2, hall::bye_message());
    const std::vector<Presence> expected_by_caro = {
        {"take_lane", 1, "Ana", 10, std::nullopt},
        {"strike", 1, "Ana", 10, std::nullopt},               {"game_over", 1, "Ana", 10, 187},
        {"free_lane", 1, "Ana", 10, std::nullopt},            {"leave_hall", 2, "Bea", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(inbox.droppable[3], 5);  // news, dropped rather than queued for a slow reader
    EXPECT_EQ((read_all<Presence>(3, hall::read_presence)), expected_by_caro);
    // Ana hears the same, less her own doings.
    auto ana = read_all<Presence>(1, hall::read_presence);
    EXPECT_EQ(ana, (std::vector<Presence>{{"enter_hall", 2, "Bea", std::nullopt, std::nullopt},
                                          {"enter_hall", 3, "Caro", std::nullopt, std::nullopt},
                                          {"leave_hall", 2, "Bea", std::nullopt, std::nullopt}}));
    // A bad event or a missing final score is an error.
    EXPECT_EQ(say(1, hall::lane_event_message(10, "party")), 1);
    EXPECT_EQ(say(1, hall::lane_event_message(10, "game_over")), 1);
    EXPECT_EQ(say(1, hall::lane_event_message(10, "game_over", 301)), 1);
}

TEST_F(SharedHall, LaneNewsIsRelayedOnlyWithinItsRateAndTheLanesStillChangeHands) {
    // Taking and freeing lanes and solo lane events share a bucket of five.
    greet(1, "Ana");
    greet(2, "Bea");
    drain({1, 2});
    say(1, hall::enter_lane_message(15));
    for (int i = 0; i < 8; ++i) say(1, hall::lane_event_message(15, "spare"));
    EXPECT_EQ(take(2).size(), 5u);  // take_lane and four spares
    now += 0.2;                      // one more token
    for (int i = 0; i < 3; ++i) say(1, hall::lane_event_message(15, "spare"));
    EXPECT_EQ(take(2).size(), 1u);
    // Claiming and freeing in a loop: the lanes change hands every time,
    // the hall hears of five.
    now += 10.0;
    for (int i = 0; i < 10; ++i) {
        say(1, hall::leave_lane_message(15));
        ASSERT_EQ(hall.holder(15), 0u);
        say(1, hall::enter_lane_message(15));
        ASSERT_EQ(hall.holder(15), 1u);
    }
    EXPECT_EQ(take(2).size(), 5u);
    // Leaving the hall frees the lane with its news, whatever the bucket.
    say(1, hall::bye_message());
    EXPECT_EQ((read_all<Presence>(2, hall::read_presence)),
              (std::vector<Presence>{{"free_lane", 1, "Ana", 15, std::nullopt},
                                     {"leave_hall", 1, "Ana", std::nullopt, std::nullopt}}));
}

TEST_F(SharedHall, FootstepsReachListenersInRangeOnlyAndPastTheBucketOnlyMove) {
    // Listeners at fixed spots; the walker steps to (8, 20).
    greet(1, "Walker");
    greet(2, "Near");   // (20, 20): 12 cells east, in range
    greet(3, "Far");    // (21, 20): 13 cells east
    greet(4, "Corner");  // (0, 8): 8 west, 12 south, in range
    say(2, hall::move_message(20, 20));
    say(3, hall::move_message(21, 20));
    say(4, hall::move_message(0, 8));
    drain({1, 2, 3, 4});
    inbox.droppable.clear();
    say(1, hall::move_message(8, 20));
    const hall::Footstep step{1, "Walker", 8, 20};
    EXPECT_EQ((read_all<hall::Footstep>(2, hall::read_footstep)), std::vector<hall::Footstep>{step});
    EXPECT_TRUE(take(3).empty());
    EXPECT_EQ((read_all<hall::Footstep>(4, hall::read_footstep)), std::vector<hall::Footstep>{step});
    EXPECT_TRUE(take(1).empty());  // the walker hears nothing of its own
    EXPECT_EQ(inbox.droppable[2], 1);  // footsteps may be dropped for a slow reader

    // A burst: 20 in the bucket, one used above; the rest only move.
    for (int i = 0; i < 25; ++i) say(1, hall::move_message(8, 20 - (i % 2)));
    EXPECT_EQ(take(2).size(), 19u);
    now += 1.0;
    for (int i = 0; i < 25; ++i) say(1, hall::move_message(8, 20));
    EXPECT_EQ(take(2).size(), 10u);
    say(1, hall::move_message(40, 49));  // silently, past the bucket
    EXPECT_TRUE(take(2).empty());
    // Off the grid or not whole numbers: an error, and the player stays.
    for (const char* bad : {"{\"type\": \"move\", \"x\": 41, \"y\": 0}", "{\"type\": \"move\", \"x\": -1, \"y\": 0}",
                            "{\"type\": \"move\", \"x\": 1, \"y\": 50}", "{\"type\": \"move\", \"x\": 1.5, \"y\": 2}",
                            "{\"type\": \"move\", \"x\": 1}"})
        EXPECT_EQ(say_line(1, std::string(bad) + "\n"), 1) << bad;
    say(2, hall::enter_lane_message(15));
    greet(5, "Late \"quoted\" Ñ");
    // The roster line is exactly what the builder writes.
    LineSession& late = connect(6);
    const auto raw = late.feed(hall::to_line(hall::hello_message("id6", "Tarde")), now).output;
    const std::vector<hall::HallPlayer> expected = {{1, "Walker", 40, 49, std::nullopt},
                                                    {2, "Near", 20, 20, 15},
                                                    {3, "Far", 21, 20, std::nullopt},
                                                    {4, "Corner", 0, 8, std::nullopt},
                                                    {5, "Late \"quoted\" Ñ", 20, 5, std::nullopt}};
    EXPECT_EQ(raw.substr(raw.find("{\"type\": \"roster\"")), hall::to_line(hall::roster_message(expected)));
}

TEST_F(SharedHall, JoinRequestsAreRefusedForEachReasonAndAcceptedIntoTheParty) {
    for (int i = 1; i <= 6; ++i) greet(i, "P" + std::to_string(i));
    say(1, hall::enter_lane_message(20));
    say(6, hall::enter_lane_message(30));
    drain({1, 2, 3, 4, 5, 6});
    struct Step {
        int who;
        Message msg;
        const char* refused;  // the reason the asker is told, or null
    };
    const std::vector<Step> refusals = {
        {2, hall::join_request_message(25), "no_game"},  // nobody on it
        {2, hall::join_request_message(99), "no_game"},  // no such lane
        {6, hall::join_request_message(20), "busy"},     // holds a lane of its own
        {1, hall::join_request_message(20), "busy"},     // its own lane
    };
    for (const auto& step : refusals) {
        say(step.who, step.msg);
        auto got = read_all<hall::JoinRefused>(step.who, hall::read_join_refused);
        ASSERT_EQ(got.size(), 1u) << step.refused;
        EXPECT_EQ(got[0].reason, step.refused);
    }
    // Asked, then asked again while waiting: busy.
    say(2, hall::join_request_message(20));
    EXPECT_EQ((read_all<hall::JoinAsked>(1, hall::read_join_asked)), (std::vector<hall::JoinAsked>{{20, 2, "P2"}}));
    say(2, hall::join_request_message(20));
    EXPECT_EQ(read_all<hall::JoinRefused>(2, hall::read_join_refused).at(0).reason, "busy");
    // Only the holder answers, and only a request that was made.
    EXPECT_EQ(say(3, hall::join_answer_message(20, 2, true)), 1);
    EXPECT_EQ(say(1, hall::join_answer_message(20, 3, true)), 1);
    EXPECT_EQ(say(1, hall::join_answer_message(20, 2, true)), 0);
    const hall::LaneParty two{20, 1, {{1, "P1"}, {2, "P2"}}};
    EXPECT_EQ((read_all<hall::LaneParty>(1, hall::read_lane_party)), std::vector<hall::LaneParty>{two});
    EXPECT_EQ((read_all<hall::LaneParty>(2, hall::read_lane_party)), std::vector<hall::LaneParty>{two});
    EXPECT_EQ(hall.lane_of(2), 20);
    // A party member holds no other lane; the lane shows occupied.
    EXPECT_EQ(hall.claim(2, "id2", 25), HallState::Claim::holds_other);

    // Refused by the holder.
    say(3, hall::join_request_message(20));
    say(1, hall::join_answer_message(20, 3, false));
    EXPECT_EQ(read_all<hall::JoinRefused>(3, hall::read_join_refused).at(0).reason, "refused");
    // Unanswered: refused once the time runs out, not before.
    say(3, hall::join_request_message(20));
    hall.tick(now + limits.join_answer_timeout - 0.5, limits);
    EXPECT_TRUE(read_all<hall::JoinRefused>(3, hall::read_join_refused).empty());
    hall.tick(now + limits.join_answer_timeout, limits);
    EXPECT_EQ(read_all<hall::JoinRefused>(3, hall::read_join_refused).at(0).reason, "refused");
    EXPECT_EQ(say(1, hall::join_answer_message(20, 3, true)), 1);  // too late to accept

    // Up to four: the fifth is told the lane is full.
    for (int i = 3; i <= 4; ++i) {
        say(i, hall::join_request_message(20));
        say(1, hall::join_answer_message(20, i, true));
    }
    say(6, hall::leave_lane_message(30));
    say(6, hall::join_request_message(20));
    EXPECT_EQ(read_all<hall::JoinRefused>(6, hall::read_join_refused).at(0).reason, "full");
    EXPECT_EQ(hall.party(20), (std::vector<ConnectionId>{1, 2, 3, 4}));
    // A request pending when the game starts is refused as started; so is a
    // new one.
    say(2, hall::leave_lane_message(20));
    say(5, hall::join_request_message(20));
    say(1, hall::shared_begin_message(20, "normal"));
    EXPECT_EQ(read_all<hall::JoinRefused>(5, hall::read_join_refused).at(0).reason, "started");
    say(6, hall::join_request_message(20));
    EXPECT_EQ(read_all<hall::JoinRefused>(6, hall::read_join_refused).at(0).reason, "started");
}

TEST_F(SharedHall, WhenTheHolderLeavesTheNextInTurnHoldsAndItsRequestsAreRefused) {
    for (int i = 1; i <= 4; ++i) greet(i, "P" + std::to_string(i));
    say(1, hall::enter_lane_message(25));
    say(2, hall::join_request_message(25));
    say(1, hall::join_answer_message(25, 2, true));
    say(3, hall::join_request_message(25));  // pending with the holder
    drain({1, 2, 3, 4});
    say(1, hall::leave_lane_message(25));
    EXPECT_EQ(hall.holder(25), 2u);
    EXPECT_EQ((read_all<hall::LaneParty>(2, hall::read_lane_party)),
              (std::vector<hall::LaneParty>{{25, 2, {{2, "P2"}}}}));
    EXPECT_EQ(read_all<hall::JoinRefused>(3, hall::read_join_refused).at(0).reason, "refused");
    EXPECT_TRUE(read_all<Presence>(4, hall::read_presence).empty());  // the lane stays taken
    // The last one out frees it; a request then finds no game.
    say(3, hall::join_request_message(25));
    say(2, hall::bye_message());
    EXPECT_EQ(read_all<hall::JoinRefused>(3, hall::read_join_refused).at(0).reason, "no_game");
    EXPECT_EQ((read_all<Presence>(4, hall::read_presence)),
              (std::vector<Presence>{{"free_lane", 2, "P2", 25, std::nullopt},
                                     {"leave_hall", 2, "P2", std::nullopt, std::nullopt}}));
    EXPECT_EQ(hall.holder(25), 0u);
}

namespace {

// A party on lane 20 bowling a shared game; `throw_for` plays the ball of
// whoever's turn it is.
class SharedGameTest : public SharedHall {
protected:
    explicit SharedGameTest(std::uint64_t seed = 7, hall::HallPlan plan = {}) : SharedHall(seed, std::move(plan)) {}

    void party_of(int n) {
        for (int i = 1; i <= n; ++i) greet(i, "P" + std::to_string(i));
        greet(9, "Watcher");
        say(1, hall::enter_lane_message(20));
        for (int i = 2; i <= n; ++i) {
            say(i, hall::join_request_message(20));
            say(1, hall::join_answer_message(20, i, true));
        }
        for (int i = 1; i <= 9; ++i) take(i);
    }
    static Message a_throw(double swing = 0.1) { return hall::shared_throw_message(20, "recta", "media", 0, 0.8, swing); }
};

}  // namespace

TEST_F(SharedGameTest, TheServerRefereesAWholeGameFramesAlternateAndEveryoneHearsTheSame) {
    party_of(3);
    EXPECT_EQ(say(2, hall::shared_begin_message(20, "normal")), 1);  // only the holder starts
    EXPECT_EQ(say(1, hall::shared_begin_message(20, "normal", "no-such-alley")), 0);
    auto start = read_all<hall::SharedStart>(2, hall::read_shared_start);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].difficulty, "normal");
    EXPECT_EQ(start[0].alley, BOWLING_ALLEYS.front().id);
    EXPECT_EQ(start[0].players, (std::vector<hall::PartyMember>{{1, "P1"}, {2, "P2"}, {3, "P3"}}));
    EXPECT_NE(std::find(LANE_CONDITIONS.begin(), LANE_CONDITIONS.end(), start[0].condition), LANE_CONDITIONS.end());
    EXPECT_EQ(say(1, hall::shared_begin_message(20, "normal")), 1);  // already under way
    for (int i = 1; i <= 3; ++i) inbox.got[static_cast<ConnectionId>(i)].clear();
    // The first turn was sent with the start.
    std::map<int, std::vector<int>> rolls;  // per player
    std::vector<std::pair<int, int>> turns = {{1, 1}};
    int expected_turn = 1, balls = 0;
    std::vector<hall::SharedOver> overs;
    while (overs.empty() && balls < 200) {
        // Someone out of turn is refused, and nothing changes.
        EXPECT_EQ(say(expected_turn % 3 + 1, a_throw()), 1);
        ASSERT_EQ(say(expected_turn, a_throw(0.05 * (balls % 7) - 0.15)), 0);
        ++balls;
        std::vector<Message> got[4];
        for (int i = 1; i <= 3; ++i)
            for (auto& m : take(i))
                if (hall::message_type(m) != "error") got[i].push_back(m);  // the refused one's own
        // Everyone hears the same lines.
        EXPECT_EQ(got[1], got[2]);
        EXPECT_EQ(got[1], got[3]);
        for (const auto& m : got[1]) {
            if (auto r = hall::read_shared_result(m)) {
                EXPECT_EQ(r->player, expected_turn);
                rolls[r->player].push_back(static_cast<int>(r->knocked.size()));
                EXPECT_EQ(r->total, compute_score(rolls[r->player]).total);
                for (int pin : r->knocked) EXPECT_TRUE(pin >= 1 && pin <= 10);
                if (r->gutter || r->weak) {
                    EXPECT_TRUE(r->knocked.empty());
                }
            } else if (auto t = hall::read_shared_turn(m)) {
                turns.push_back({t->player, t->frame});
                expected_turn = t->player;
            } else if (auto o = hall::read_shared_over(m)) {
                overs.push_back(*o);
            } else {
                ADD_FAILURE() << hall::serialize(m);
            }
        }
    }
    ASSERT_EQ(overs.size(), 1u);
    // Frame by frame, each player in turn order: thirty turns.
    ASSERT_EQ(turns.size(), 30u);
    for (std::size_t k = 0; k < turns.size(); ++k)
        EXPECT_EQ(turns[k], (std::pair<int, int>{static_cast<int>(k % 3) + 1, static_cast<int>(k / 3) + 1})) << k;
    std::vector<int> totals;
    for (int p = 1; p <= 3; ++p) totals.push_back(compute_score(rolls[p]).total);
    const auto places = competition_places(totals);
    ASSERT_EQ(overs[0].players.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(overs[0].players[k].player, static_cast<int>(k) + 1);
        EXPECT_EQ(overs[0].players[k].total, totals[k]);
        EXPECT_EQ(overs[0].players[k].place, places[k]);
        EXPECT_FALSE(overs[0].players[k].forfeit);
    }
    // The rest of the hall heard strikes, spares and the three finished
    // games, with the lane; nothing per ball.
    auto news = read_all<Presence>(9, hall::read_presence);
    int finished = 0;
    for (const auto& p : news) {
        EXPECT_EQ(p.lane, 20);
        EXPECT_TRUE(p.event == "strike" || p.event == "spare" || p.event == "game_over") << p.event;
        if (p.event == "game_over") {
            ++finished;
            EXPECT_EQ(p.score, totals[static_cast<std::size_t>(p.player - 1)]);
        }
    }
    EXPECT_EQ(finished, 3);
    // No more balls once it is over; a new game may start.
    EXPECT_EQ(say(1, a_throw()), 1);
    EXPECT_EQ(say(1, hall::shared_begin_message(20, "facil")), 0);
}

TEST_F(SharedGameTest, ThePartyStaysAfterAGameAndItsHolderStartsAnotherWithoutThoseWhoLeft) {
    // Plays whoever's turn it is until the end; returns the turns heard
    // (player, frame), each player's pins per ball, and the end.
    struct Played {
        std::vector<std::pair<int, int>> turns;
        std::map<int, std::vector<int>> rolls;
        std::optional<hall::SharedOver> over;
    };
    auto play_out = [&](int listener, std::vector<std::pair<int, int>> turns, int leaver = 0) {
        Played out;
        out.turns = std::move(turns);
        for (int ball = 0; ball < 200 && !out.over; ++ball) {
            int bowler = 0;  // the connection of the player whose turn it is
            for (int c = 1; c <= 9; ++c)
                if (hall.number_of(static_cast<ConnectionId>(c)) == out.turns.back().first) bowler = c;
            // The leaver walks away on its second turn, in the middle.
            if (bowler == leaver && out.turns.size() > 4) {
                EXPECT_EQ(say(leaver, hall::shared_leave_message(20)), 0);
                leaver = 0;
            } else {
                EXPECT_EQ(say(bowler, a_throw(0.04 * (ball % 5) - 0.08)), 0);
            }
            for (const auto& m : take(listener)) {
                if (auto r = hall::read_shared_result(m)) {
                    out.rolls[r->player].push_back(static_cast<int>(r->knocked.size()));
                    EXPECT_EQ(r->total, compute_score(out.rolls[r->player]).total) << r->player;
                } else if (auto t = hall::read_shared_turn(m)) {
                    out.turns.push_back({t->player, t->frame});
                } else if (auto o = hall::read_shared_over(m)) {
                    out.over = o;
                }
            }
        }
        return out;
    };

    party_of(3);
    greet(4, "P4");
    const int p4 = hall.number_of(4);  // the watcher came in before
    say(1, hall::shared_begin_message(20, "facil"));
    drain({1, 2, 3, 4, 9});
    const Played first = play_out(3, {{1, 1}}, 2);
    ASSERT_TRUE(first.over.has_value());
    ASSERT_EQ(first.over->players.size(), 3u);
    EXPECT_TRUE(first.over->players[1].forfeit);

    // The party stays on its lane without the one who left; the lane stays
    // taken, and a newcomer may join between games.
    EXPECT_EQ(hall.party(20), (std::vector<ConnectionId>{1, 3}));
    EXPECT_EQ(hall::message_string(hall.status()["lanes"], "20"), "occupied");
    drain({1, 3, 9});
    say(4, hall::join_request_message(20));
    EXPECT_EQ(read_all<hall::JoinAsked>(1, hall::read_join_asked), (std::vector<hall::JoinAsked>{{20, p4, "P4"}}));
    say(1, hall::join_answer_message(20, p4, true));
    const hall::LaneParty party{20, 1, {{1, "P1"}, {3, "P3"}, {p4, "P4"}}};
    for (int i : {1, 3, 4}) EXPECT_EQ((read_all<hall::LaneParty>(i, hall::read_lane_party)), std::vector{party}) << i;

    // Only the holder starts the next game: the party in its order, holder
    // first, each score from nothing.
    EXPECT_EQ(say(3, hall::shared_begin_message(20, "facil")), 1);
    EXPECT_EQ(say(1, hall::shared_begin_message(20, "normal")), 0);
    auto started = read_all<hall::SharedStart>(4, hall::read_shared_start);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].players, party.players);
    EXPECT_EQ(started[0].difficulty, "normal");
    drain({1, 3});
    EXPECT_EQ(say(2, hall::join_request_message(20)), 0);
    EXPECT_EQ(read_all<hall::JoinRefused>(2, hall::read_join_refused).at(0).reason, "started");
    const Played second = play_out(4, {{1, 1}});
    ASSERT_TRUE(second.over.has_value());
    ASSERT_EQ(second.turns.size(), 30u);
    for (std::size_t k = 0; k < second.turns.size(); ++k)
        EXPECT_EQ(second.turns[k], (std::pair<int, int>{std::vector{1, 3, p4}[k % 3], static_cast<int>(k / 3) + 1}))
            << k;
    std::vector<int> totals;
    for (int p : {1, 3, p4}) totals.push_back(compute_score(second.rolls.at(p)).total);
    const auto places = competition_places(totals);
    ASSERT_EQ(second.over->players.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(second.over->players[k].player, std::vector({1, 3, p4})[k]);
        EXPECT_EQ(second.over->players[k].total, totals[k]);
        EXPECT_EQ(second.over->players[k].place, places[k]);
        EXPECT_FALSE(second.over->players[k].forfeit);
    }
    // Each leaves its own way; the last one out frees the lane.
    EXPECT_EQ(say(3, hall::shared_leave_message(20)), 0);
    sessions[0]->disconnected();
    EXPECT_EQ(hall.party(20), std::vector<ConnectionId>{4});
    EXPECT_EQ(hall.holder(20), 4u);
    say(4, hall::bye_message());
    EXPECT_EQ(hall.holder(20), 0u);
    EXPECT_FALSE(hall.game_in_progress(20));
    EXPECT_FALSE(hall.lane_of(4).has_value());
    EXPECT_EQ(hall::message_string(hall.status()["lanes"], "20"), "free");
}

TEST_F(SharedGameTest, ThrowsWithUnknownEquipmentOrMissingMembersAreErrorsAndNumbersAreClamped) {
    party_of(2);
    say(1, hall::shared_begin_message(20, "facil"));
    drain({1, 2});
    for (const char* bad : {
             R"({"type": "shared_throw", "lane": 20, "style": "loca", "weight": "media", "aim": 0, "power": 0.5, "swing_error": 0})",
             R"({"type": "shared_throw", "lane": 20, "style": "recta", "weight": "pluma", "aim": 0, "power": 0.5, "swing_error": 0})",
             R"({"type": "shared_throw", "lane": 20, "style": "recta", "weight": "media", "power": 0.5, "swing_error": 0})",
             R"({"type": "shared_throw", "lane": 20, "style": "recta", "weight": "media", "aim": 0, "power": "max", "swing_error": 0})",
             R"({"type": "shared_throw", "lane": 25, "style": "recta", "weight": "media", "aim": 0, "power": 0.5, "swing_error": 0})",
         })
        EXPECT_EQ(say_line(1, std::string(bad) + "\n"), 1) << bad;
    EXPECT_TRUE(read_all<hall::SharedResult>(2, hall::read_shared_result).empty());
    // Wild numbers are clamped into range and the ball is bowled.
    EXPECT_EQ(say(1, hall::shared_throw_message(20, "recta", "media", 100000, 1e9, -1e9)), 0);
    EXPECT_EQ(read_all<hall::SharedResult>(2, hall::read_shared_result).size(), 1u);
}

namespace {

// The same game bowled twice from the same seed, once by a client that adds
// claims of its own: the server must not read them.
class ForgeryTest : public SharedGameTest {
protected:
    ForgeryTest() : SharedGameTest(2024) {}
};

}  // namespace

TEST_F(ForgeryTest, AClientCannotClaimPinsOrScore) {
    party_of(2);
    say(1, hall::shared_begin_message(20, "normal"));
    drain({1, 2, 9});
    // A twin hall from the same seed, with the same party.
    SeededRandom twin_rng(2024);
    hall::Halls twin({}, &twin_rng);
    Inbox twin_inbox;
    twin.set_outbox(&twin_inbox);
    std::vector<std::unique_ptr<LineSession>> tw;
    for (ConnectionId id = 1; id <= 2; ++id) tw.push_back(std::make_unique<LineSession>(twin, id, limits, now));
    // Player numbers follow the greeting order, as in this hall; the lane
    // condition is the first draw in both.
    tw[0]->feed(hall::to_line(hall::hello_message("id1", "P1")), now);
    tw[1]->feed(hall::to_line(hall::hello_message("id2", "P2")), now);
    tw[0]->feed(hall::to_line(hall::enter_lane_message(20)), now);
    tw[1]->feed(hall::to_line(hall::join_request_message(20)), now);
    tw[0]->feed(hall::to_line(hall::join_answer_message(20, 2, true)), now);
    tw[0]->feed(hall::to_line(hall::shared_begin_message(20, "normal")), now);
    twin_inbox.got.clear();

    int turn = 1;
    for (int ball = 0; ball < 60 && hall.game_in_progress(20); ++ball) {
        Message honest = a_throw(0.02 * (ball % 9) - 0.08);
        Message forged = honest;
        forged["pins"] = Message::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        forged["knocked"] = Message::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        forged["score"] = 300;
        forged["total"] = 300;
        const int other = turn == 1 ? 2 : 1;
        ASSERT_EQ(say(turn, forged), 0);
        // A forged result line of its own is refused and changes nothing.
        hall::SharedResult claim{20, turn, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, false, 0, "good", false, 300,
                                 true, false};
        EXPECT_EQ(say(turn, hall::shared_result_message(claim)), 1);
        auto r = tw[static_cast<std::size_t>(turn - 1)]->feed(hall::to_line(honest), now);
        EXPECT_EQ(r.output.find("error"), std::string::npos);
        auto mine = take(other);
        auto theirs = twin_inbox.got[static_cast<ConnectionId>(other)];
        twin_inbox.got.clear();
        take(turn);
        ASSERT_EQ(mine, theirs) << "ball " << ball;
        for (const auto& m : mine)
            if (auto t = hall::read_shared_turn(m)) turn = t->player;
    }
    EXPECT_FALSE(hall.game_in_progress(20));
}

TEST_F(SharedGameTest, APlayerWhoDropsOutForfeitsAndTheOthersPlayOn) {
    party_of(3);
    say(1, hall::shared_begin_message(20, "facil"));
    drain({1, 2, 3});
    // Player 1 bowls its first frame, whatever it rolls.
    int turn = 1;
    auto play_turn = [&] {
        const int who = turn;
        for (int guard = 0; guard < 3 && turn == who; ++guard) {
            say(who, a_throw());
            for (const auto& m : take(1 == who ? 2 : 1))
                if (auto t = hall::read_shared_turn(m)) turn = t->player;
        }
    };
    while (turn == 1) play_turn();
    ASSERT_EQ(turn, 2);
    drain({1, 2, 3, 9});
    // Player 2 drops on its own turn: the others hear the forfeit, the new
    // party and that the turn moves to player 3.
    sessions[1]->disconnected();
    auto heard = take(3);
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(hall::read_shared_forfeit(heard[0]), (hall::SharedForfeit{20, 2, "P2"}));
    EXPECT_EQ(hall::read_lane_party(heard[1]), (hall::LaneParty{20, 1, {{1, "P1"}, {3, "P3"}}}));
    EXPECT_EQ(hall::read_shared_turn(heard[2]), (hall::SharedTurn{20, 3, 1}));
    EXPECT_EQ(hall::read_presence(heard[3]), (Presence{"leave_hall", 2, "P2", std::nullopt, std::nullopt}));
    EXPECT_EQ(take(1), std::vector<Message>(heard.begin(), heard.end()));
    // The holder leaves by shared_leave on player 3's turn: 3 holds the lane
    // and plays on alone to the end.
    turn = 3;
    say(1, hall::shared_leave_message(20));
    auto left = take(3);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(hall::read_shared_forfeit(left[0]), (hall::SharedForfeit{20, 1, "P1"}));
    EXPECT_EQ(hall::read_lane_party(left[1]), (hall::LaneParty{20, 3, {{3, "P3"}}}));
    EXPECT_EQ(hall.holder(20), 3u);
    EXPECT_EQ(say(1, a_throw()), 1);  // gone from the game
    std::optional<hall::SharedOver> over;
    std::vector<int> frames;
    for (int guard = 0; guard < 40 && !over; ++guard) {
        ASSERT_EQ(say(3, a_throw()), 0);
        for (const auto& m : take(3)) {
            if (auto o = hall::read_shared_over(m)) over = o;
            if (auto t = hall::read_shared_turn(m)) frames.push_back(t->frame);
        }
    }
    ASSERT_TRUE(over.has_value());
    // Every later frame is announced to the one player left.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), 10);
    ASSERT_EQ(over->players.size(), 3u);
    EXPECT_EQ(over->players[2].place, 1);
    EXPECT_FALSE(over->players[2].forfeit);
    EXPECT_TRUE(over->players[0].forfeit);
    EXPECT_TRUE(over->players[1].forfeit);
    EXPECT_GE(over->players[0].place, 2);
    EXPECT_GE(over->players[1].place, 2);
}

TEST_F(SharedGameTest, EveryKindOfLeavingFreesTheLaneAndThePlayer) {
    // bye, a drop, and a cut-off (flood) each take the player off its lane
    // and out of the hall at once.
    limits.line_burst = 30;
    limits.lines_per_second = 1;
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        const int first = 1 + 2 * kind, second = first + 1;
        greet(first, "A");
        greet(second, "B");
        const int lane = hall::DEFAULT_LANES[static_cast<std::size_t>(kind)];
        say(first, hall::enter_lane_message(lane));
        say(second, hall::join_request_message(lane));
        say(first, hall::join_answer_message(lane, hall.number_of(static_cast<ConnectionId>(second)), true));
        say(first, hall::shared_begin_message(lane, "facil"));
        const std::size_t before = hall.player_count();
        if (kind == 0) say(second, hall::bye_message());
        if (kind == 1) sessions[static_cast<std::size_t>(second - 1)]->disconnected();
        if (kind == 2) {
            std::string flood;
            for (int i = 0; i < 40; ++i) flood += hall::to_line(hall::status_request_message());
            say_line(second, flood);
            EXPECT_TRUE(closed[second]);
        }
        EXPECT_EQ(hall.player_count(), before - 1);
        EXPECT_EQ(hall.party(lane), std::vector<ConnectionId>{static_cast<ConnectionId>(first)});
        EXPECT_FALSE(hall.lane_of(static_cast<ConnectionId>(second)).has_value());
        // The one left plays on alone.
        EXPECT_TRUE(hall.game_in_progress(lane));
        say(first, hall::bye_message());
        EXPECT_EQ(hall.holder(lane), 0u);
        EXPECT_FALSE(hall.game_in_progress(lane));
    }
    EXPECT_EQ(hall.player_count(), 0u);
}

// ---- several real clients on loopback -----------------------------------------

// ---- many halls on one server ------------------------------------------------

namespace {

// Two halls of sixty. Players greeted the old way (1 to 3, and the watcher,
// 9) are in hall 1; 10 and 11 chose hall 2, where they stand at the same
// spot as the others do in hall 1.
class TwoHalls : public SharedGameTest {
protected:
    TwoHalls() : SharedGameTest(7, {2, hall::DEFAULT_LANES, 60}) {}

    void choose(int i, const std::string& name, int hall_number) {
        say(i, hall::hello_message("id" + std::to_string(i), name, true));
        say(i, hall::enter_hall_message(hall_number));
    }
};

// A server of halls of two players each.
class SmallHalls : public SharedHall {
protected:
    explicit SmallHalls(std::size_t count = 3) : SharedHall(7, {count, hall::DEFAULT_LANES, 2}) {}

    // What player i is answered to the list and to entering a hall (its
    // inbox is emptied first).
    std::vector<hall::HallInfo> list(int i) {
        take(i);
        say(i, hall::hall_list_message());
        auto got = take(i);
        EXPECT_EQ(got.size(), 1u);
        if (got.empty()) return {};
        return hall::read_halls(got.back()).value_or(std::vector<hall::HallInfo>{});
    }
    std::optional<hall::HallDenied> denial(int i, int hall_number) {
        take(i);
        say(i, hall::enter_hall_message(hall_number));
        auto got = take(i);
        return got.size() == 1 ? hall::read_enter_hall_denied(got[0]) : std::nullopt;
    }
};

}  // namespace

TEST_F(TwoHalls, APlayerInHallTwoHearsNothingOfHallOne) {
    party_of(2);  // P1 holds lane 20 of hall 1 with P2 in its party; the watcher looks on
    choose(10, "Otra", 2);
    choose(11, "Vecina", 2);
    HallState& second = *halls.hall(2);
    const int otra = second.number_of(10);
    EXPECT_EQ(hall::read_presence(take(10).back()),
              (Presence{"enter_hall", second.number_of(11), "Vecina", std::nullopt, std::nullopt}));
    drain({1, 2, 9, 11});

    // Hall 1 lives: a step next to everyone, a lane taken and freed, a solo
    // strike, then a whole shared game with its news, and one who leaves.
    say(9, hall::move_message(20, 6));
    say(9, hall::enter_lane_message(25));
    say(9, hall::lane_event_message(25, "strike"));
    say(9, hall::leave_lane_message(25));
    EXPECT_EQ(types(1), (std::vector<std::string>{"footstep", "presence", "presence", "presence"}));
    drain({2});
    say(1, hall::shared_begin_message(20, "normal"));
    int turn = 1;
    for (int ball = 0; ball < 60 && hall.game_in_progress(20); ++ball) {
        ASSERT_EQ(say(turn, a_throw(0.03 * (ball % 5) - 0.06)), 0);
        for (const auto& m : take(1))
            if (auto t = hall::read_shared_turn(m)) turn = t->player;
    }
    ASSERT_FALSE(hall.game_in_progress(20));
    say(2, hall::bye_message());
    auto watched = read_all<Presence>(9, hall::read_presence);
    ASSERT_GE(watched.size(), 3u);  // both finished games and the goodbye at least
    EXPECT_EQ(watched.back(), (Presence{"leave_hall", 2, "P2", std::nullopt, std::nullopt}));
    EXPECT_EQ(std::count_if(watched.begin(), watched.end(), [](const Presence& p) { return p.event == "game_over"; }),
              2);
    EXPECT_TRUE(take(10).empty());
    EXPECT_TRUE(take(11).empty());
    drain({1});

    // Lane 20 of hall 2 is its own; taking it is heard in hall 2 only.
    say(10, hall::enter_lane_message(20));
    EXPECT_EQ(hall::read_presence(take(11).at(0)), (Presence{"take_lane", otra, "Otra", 20, std::nullopt}));
    EXPECT_EQ(second.holder(20), 10u);
    EXPECT_EQ(hall.holder(20), 1u);
    EXPECT_TRUE(take(1).empty());
    EXPECT_TRUE(take(9).empty());
}

TEST_F(SmallHalls, AnOldClientGetsTheFirstHallWithRoomAsBeforeAndIsRefusedOnlyWhenAllAreFull) {
    greet(1, "Ana");
    EXPECT_EQ(types(1), (std::vector<std::string>{"welcome", "you", "roster"}));  // as ever
    greet(2, "Bea");
    greet(3, "Caro");
    EXPECT_EQ(sessions[0]->hall(), halls.hall(1));
    EXPECT_EQ(sessions[1]->hall(), halls.hall(1));
    EXPECT_EQ(sessions[2]->hall(), halls.hall(2));
    greet(4, "Dani");
    auto dani = take(4);
    ASSERT_EQ(dani.size(), 3u);
    EXPECT_EQ(hall::message_type(dani[0]), "welcome");
    EXPECT_EQ(hall::read_you(dani[1]), 4);
    EXPECT_EQ(hall::read_roster(dani[2]), (std::vector<hall::HallPlayer>{{3, "Caro", 20, 5, std::nullopt}}));
    greet(5, "Eva");
    greet(6, "Fede");
    EXPECT_EQ(sessions[5]->hall(), halls.hall(3));
    drain({1, 2, 3, 4, 5});

    greet(7, "Gala");
    auto refused = take(7);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(hall::message_type(refused[0]), "error");
    EXPECT_EQ(hall::message_string(refused[0], "message"), "Todos los salones están llenos. Prueba más tarde.");
    EXPECT_TRUE(closed[7]);
    EXPECT_EQ(halls.player_count(), 6u);
    EXPECT_TRUE(take(1).empty());  // nobody heard of her

    say(3, hall::bye_message());
    greet(8, "Hugo");  // the room Caro left in hall 2
    EXPECT_EQ(sessions[7]->hall(), halls.hall(2));
    EXPECT_EQ(hall::read_presence(take(4).back()),
              (Presence{"enter_hall", halls.hall(2)->number_of(8), "Hugo", std::nullopt, std::nullopt}));
}

TEST_F(SmallHalls, AFullHallIsRefusedWithAClearMessageAndTheListStillOffersTheOthers) {
    greet(1, "Ana");
    greet(2, "Bea");  // hall 1 is full
    say(1, hall::enter_lane_message(20));
    drain({1, 2});
    // A client that chooses may list the halls before it greets.
    EXPECT_EQ(list(3), (std::vector<hall::HallInfo>{{1, "Salón 1", 2, 5, true},
                                                   {2, "Salón 2", 0, 6, false},
                                                   {3, "Salón 3", 0, 6, false}}));
    say(3, hall::hello_message("id3", "Caro", true));
    EXPECT_EQ(types(3), std::vector<std::string>{"welcome"});  // greeted, in no hall yet
    EXPECT_EQ(say(3, hall::status_request_message()), 1);
    EXPECT_EQ(say(3, hall::move_message(20, 6)), 1);
    EXPECT_EQ(halls.player_count(), 2u);

    EXPECT_EQ(denial(3, 1), (hall::HallDenied{1, "full", "El Salón 1 está lleno."}));
    EXPECT_EQ(denial(3, 4), (hall::HallDenied{4, "no_such_hall", "Ese salón no existe."}));
    EXPECT_EQ(denial(3, 0), (hall::HallDenied{0, "no_such_hall", "Ese salón no existe."}));
    EXPECT_EQ(say(3, Message::parse(R"({"type": "enter_hall", "hall": "2"})")), 1);
    EXPECT_EQ(list(3).at(1), (hall::HallInfo{2, "Salón 2", 0, 6, false}));

    say(3, hall::enter_hall_message(2));
    auto entered = take(3);
    ASSERT_EQ(entered.size(), 3u);
    EXPECT_EQ(hall::read_enter_hall_ok(entered[0]), (hall::HallEntered{2, "Salón 2"}));
    EXPECT_EQ(hall::read_you(entered[1]), 3);
    EXPECT_EQ(hall::read_roster(entered[2]), std::vector<hall::HallPlayer>{});
    EXPECT_TRUE(take(1).empty());
    EXPECT_EQ(list(3).at(1).players, 1);
}

TEST_F(SmallHalls, ChangingHallLeavesTheFirstAsWhenOneQuitsAndKeepsTheNumber) {
    greet(1, "Ana");
    greet(2, "Bea");
    greet(3, "Caro");  // hall 2
    say(1, hall::enter_lane_message(20));
    drain({1, 2, 3});

    say(1, hall::enter_hall_message(2));
    auto ana = take(1);
    ASSERT_EQ(ana.size(), 3u);
    EXPECT_EQ(hall::read_enter_hall_ok(ana[0]), (hall::HallEntered{2, "Salón 2"}));
    EXPECT_EQ(hall::read_you(ana[1]), 1);
    EXPECT_EQ(hall::read_roster(ana[2]), (std::vector<hall::HallPlayer>{{3, "Caro", 20, 5, std::nullopt}}));
    EXPECT_EQ((read_all<Presence>(2, hall::read_presence)),
              (std::vector<Presence>{{"free_lane", 1, "Ana", 20, std::nullopt},
                                     {"leave_hall", 1, "Ana", std::nullopt, std::nullopt}}));
    EXPECT_EQ((read_all<Presence>(3, hall::read_presence)),
              (std::vector<Presence>{{"enter_hall", 1, "Ana", std::nullopt, std::nullopt}}));
    EXPECT_EQ(hall.holder(20), 0u);
    EXPECT_EQ(last_events, (std::vector<std::string>{"left Salón 1, lane 20 freed", "entered Salón 2"}));

    // One player holds one lane on the whole server, whatever the hall.
    say(1, hall::enter_lane_message(15));
    drain({1});
    say(4, hall::hello_message("id1", "Ana otra vez"));  // the same player id, in hall 1
    drain({4});
    say(4, hall::enter_lane_message(10));
    EXPECT_EQ(hall::message_type(take(4).at(0)), "enter_lane_denied");

    // Entering the hall one is in repeats where one is; back and forth past
    // the bucket is refused, and the player stays where it was.
    say(1, hall::enter_hall_message(2));
    EXPECT_EQ(types(1), (std::vector<std::string>{"enter_hall_ok", "you", "roster"}));
    say(1, hall::enter_hall_message(3));
    say(1, hall::enter_hall_message(2));
    EXPECT_EQ(denial(1, 3), (hall::HallDenied{3, "too_soon", "Espera un momento antes de cambiar de salón."}));
    EXPECT_EQ(sessions[0]->hall(), halls.hall(2));
    now += 2.0;
    say(1, hall::enter_hall_message(3));
    EXPECT_EQ(sessions[0]->hall(), halls.hall(3));
}

#include "test_hall_net.h"

namespace {

using hall_test::RunningHall;
using hall_test::TestSocket;

std::string type_of_line(const std::optional<std::string>& line) {
    if (!line) return "(none)";
    auto msg = hall::decode_line(*line);
    return msg ? hall::message_type(*msg).value_or("?") : "(invalid)";
}

// One player over a real socket. `expect` reads on to the next line of a
// type, keeping what it passed over in `seen`.
struct NetPlayer {
    TestSocket socket;
    int number = 0;
    std::vector<Message> seen;

    NetPlayer(std::uint16_t port, const std::string& name, int rcvbuf = 0)
        : socket(TestSocket::connect_to(port, rcvbuf)) {
        send(hall::hello_message("id-" + name, name));
        number = expect("you").value("player", 0);
        expect("roster");
    }
    bool send(const Message& msg) { return socket.send_all(hall::to_line(msg)); }
    Message expect(const std::string& type, int timeout_ms = 10000) {
        for (int guard = 0; guard < 100000; ++guard) {
            auto line = socket.read_line(timeout_ms);
            if (!line) break;
            auto msg = hall::decode_line(*line);
            if (!msg) continue;
            if (hall::message_type(*msg) == type) return *msg;
            seen.push_back(*msg);
        }
        ADD_FAILURE() << "no " << type;
        return Message::object();
    }
};

}  // namespace

TEST(HallSharedSockets, TwoClientsPlayAWholeGameAndHearTheSameBallsWhileAForgerChangesNothing) {
    RunningHall server;
    NetPlayer ana(server.port(), "Ana");
    NetPlayer bea(server.port(), "Bea");
    NetPlayer watcher(server.port(), "Mira");
    auto entered = hall::read_presence(ana.expect("presence"));
    ASSERT_TRUE(entered.has_value());
    EXPECT_EQ(*entered, (Presence{"enter_hall", bea.number, "Bea", std::nullopt, std::nullopt}));

    ana.send(hall::enter_lane_message(20));
    ana.expect("enter_lane_ok");
    for (NetPlayer* p : {&bea, &watcher}) {
        Message m = p->expect("presence");
        while (hall::message_string(m, "event") != "take_lane") m = p->expect("presence");
        EXPECT_EQ(hall::read_presence(m), (Presence{"take_lane", ana.number, "Ana", 20, std::nullopt}));
    }
    bea.send(hall::join_request_message(20));
    EXPECT_EQ(hall::read_join_asked(ana.expect("join_asked")), (hall::JoinAsked{20, bea.number, "Bea"}));
    ana.send(hall::join_answer_message(20, bea.number, true));
    const hall::LaneParty party{20, ana.number, {{ana.number, "Ana"}, {bea.number, "Bea"}}};
    EXPECT_EQ(hall::read_lane_party(ana.expect("lane_party")), party);
    EXPECT_EQ(hall::read_lane_party(bea.expect("lane_party")), party);
    ana.send(hall::shared_begin_message(20, "normal"));
    const auto start_a = hall::read_shared_start(ana.expect("shared_start"));
    const auto start_b = hall::read_shared_start(bea.expect("shared_start"));
    ASSERT_TRUE(start_a && start_b);
    EXPECT_EQ(*start_a, *start_b);

    // Each ball is bowled by whoever's turn it is; the other player tries
    // its forgeries meanwhile. Both read every line up to the next turn.
    std::map<int, NetPlayer*> by_number = {{ana.number, &ana}, {bea.number, &bea}};
    int turn = hall::read_shared_turn(ana.expect("shared_turn")).value_or(hall::SharedTurn{}).player;
    bea.expect("shared_turn");
    std::vector<int> frames_of_turns;
    std::map<int, std::vector<int>> rolls;
    std::optional<hall::SharedOver> over;
    for (int ball = 0; ball < 60 && !over; ++ball) {
        NetPlayer& bowler = *by_number.at(turn);
        NetPlayer& other = &bowler == &ana ? bea : ana;
        // A forged result and a throw out of turn carrying pins: both errors.
        other.send(hall::shared_result_message({20, other.number, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false, false, 0,
                                                "good", false, 300, true, false}));
        other.expect("error");
        Message forged = hall::shared_throw_message(20, "efecto", "pesada", 5, 0.9, 0.05);
        forged["pins"] = Message::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        forged["score"] = 300;
        other.send(forged);
        other.expect("error");
        bowler.send(forged);  // in turn: bowled, the claims unread
        std::vector<std::string> lines[2];
        for (int k = 0; k < 2; ++k) {
            NetPlayer& p = k == 0 ? ana : bea;
            Message m = p.expect("shared_result");
            auto r = hall::read_shared_result(m);
            ASSERT_TRUE(r.has_value());
            lines[k].push_back(hall::serialize(m));
            if (k == 0) {
                rolls[r->player].push_back(static_cast<int>(r->knocked.size()));
                EXPECT_EQ(r->total, compute_score(rolls[r->player]).total);
            }
            if (!r->frame_done) continue;
            // The frame is over: the next turn, or the end.
            for (;;) {
                auto line = p.socket.read_line(10000);
                ASSERT_TRUE(line.has_value());
                auto next = hall::decode_line(*line);
                ASSERT_TRUE(next.has_value());
                if (auto t = hall::read_shared_turn(*next)) {
                    lines[k].push_back(*line);
                    if (k == 0) {
                        turn = t->player;
                        frames_of_turns.push_back(t->frame);
                    }
                    break;
                }
                if (auto o = hall::read_shared_over(*next)) {
                    lines[k].push_back(*line);
                    if (k == 0) over = o;
                    break;
                }
            }
        }
        EXPECT_EQ(lines[0], lines[1]) << "ball " << ball;
    }
    ASSERT_TRUE(over.has_value());
    // 19 turns after the first: frames 1,2,2,3,3,...,10,10.
    ASSERT_EQ(frames_of_turns.size(), 19u);
    for (std::size_t k = 0; k < frames_of_turns.size(); ++k)
        EXPECT_EQ(frames_of_turns[k], static_cast<int>((k + 1) / 2) + 1) << k;
    ASSERT_EQ(over->players.size(), 2u);
    EXPECT_EQ(over->players[0].total, compute_score(rolls[ana.number]).total);
    EXPECT_EQ(over->players[1].total, compute_score(rolls[bea.number]).total);

    // A second game; Bea's connection drops on her turn: Ana is told and
    // plays on, the watcher hears Bea left.
    ana.send(hall::shared_begin_message(20, "facil"));
    turn = hall::read_shared_turn(ana.expect("shared_turn")).value_or(hall::SharedTurn{}).player;
    ASSERT_EQ(turn, ana.number);
    for (int guard = 0; guard < 3 && turn == ana.number; ++guard) {
        ana.send(hall::shared_throw_message(20, "recta", "media", 0, 0.7, 0.0));
        auto r = hall::read_shared_result(ana.expect("shared_result"));
        ASSERT_TRUE(r.has_value());
        if (r->frame_done) turn = hall::read_shared_turn(ana.expect("shared_turn")).value_or(hall::SharedTurn{}).player;
    }
    ASSERT_EQ(turn, bea.number);
    bea.socket.close();
    EXPECT_EQ(hall::read_shared_forfeit(ana.expect("shared_forfeit")), (hall::SharedForfeit{20, bea.number, "Bea"}));
    EXPECT_EQ(hall::read_lane_party(ana.expect("lane_party")), (hall::LaneParty{20, ana.number, {{ana.number, "Ana"}}}));
    EXPECT_EQ(hall::read_shared_turn(ana.expect("shared_turn")), (hall::SharedTurn{20, ana.number, 2}));
    Message m = watcher.expect("presence");
    while (hall::message_string(m, "event") != "leave_hall") m = watcher.expect("presence");
    EXPECT_EQ(hall::read_presence(m), (Presence{"leave_hall", bea.number, "Bea", std::nullopt, std::nullopt}));
    // The lane stays Ana's.
    watcher.send(hall::enter_lane_message(20));
    watcher.expect("enter_lane_denied");
}

TEST(HallSharedSockets, NewsIsDroppedForAListenerThatDoesNotReadWhichIsNotCutOff) {
    hall::HallServerOptions options;
    options.limits.socket_send_buffer = 4096;
    options.limits.lines_per_second = std::numeric_limits<double>::infinity();
    options.limits.line_burst = std::numeric_limits<double>::infinity();
    options.limits.moves_per_second = std::numeric_limits<double>::infinity();
    options.limits.move_burst = std::numeric_limits<double>::infinity();
    RunningHall server(options);
    NetPlayer listener(server.port(), "Sorda", 4096);
    NetPlayer walker(server.port(), "Paseante");
    walker.send(hall::enter_lane_message(10));
    walker.expect("enter_lane_ok");
    // Far more footsteps than the listener's buffers and the 64 KiB bound
    // of unread replies hold, while the listener reads nothing.
    constexpr int kSteps = 20000;  // about 1.3 MB of footsteps
    std::string steps;
    for (int i = 0; i < kSteps; ++i) steps += hall::to_line(hall::move_message(20 + i % 2, 6));
    ASSERT_TRUE(walker.socket.send_all(steps));
    // The listener is still served, and what is sent to it alone after the
    // flood (joining the walker's lane) arrives.
    listener.send(hall::join_request_message(10));
    walker.send(hall::join_answer_message(10, hall::read_join_asked(walker.expect("join_asked", 20000))
                                                  .value_or(hall::JoinAsked{})
                                                  .player,
                                          true));
    EXPECT_EQ(hall::read_lane_party(listener.expect("lane_party", 20000)),
              (hall::LaneParty{10, walker.number, {{walker.number, "Paseante"}, {listener.number, "Sorda"}}}));
    listener.send(hall::status_request_message());
    listener.expect("status", 20000);
    std::size_t heard = 0;
    for (const auto& seen : listener.seen) heard += hall::message_type(seen) == "footstep";
    EXPECT_GT(heard, 0u);
    EXPECT_LT(heard, static_cast<std::size_t>(kSteps));
    server.stop();
    EXPECT_EQ(server.log().find("not reading"), std::string::npos) << server.log();
}

TEST(HallSharedSockets, NewsForAPlayerThatReadsNothingIsDroppedAndNeverCutsItOff) {
    // A bound of unread replies below the point where news is dropped: the
    // comings of a crowd pile up for a player that reads nothing, and must be
    // dropped before they take it past its bound.
    hall::HallServerOptions options;
    options.limits.max_output = 4096;
    options.limits.socket_send_buffer = 4096;
    options.halls = 1;  // the crowd comes in where the deaf player is
    options.hall_players = 1000;
    RunningHall server(options);
    auto deaf = TestSocket::connect_to(server.port(), 2048);
    ASSERT_TRUE(deaf.send_all(hall::to_line(hall::hello_message("deaf", "Sorda"))));
    ASSERT_EQ(type_of_line(deaf.read_line()), "welcome");
    constexpr int kCrowd = 300;  // about 18 KB of presence for the deaf player
    std::vector<TestSocket> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(TestSocket::connect_to(server.port()));
        ASSERT_TRUE(crowd.back().send_all(hall::to_line(hall::hello_message("c" + std::to_string(i), "Jugador"))));
        ASSERT_EQ(type_of_line(crowd.back().read_line()), "welcome");
    }
    ASSERT_TRUE(deaf.send_all(hall::to_line(hall::status_request_message())));
    std::string last;
    for (auto line = deaf.read_line(); line; line = deaf.read_line()) {
        last = type_of_line(line);
        if (last == "status") break;
    }
    EXPECT_EQ(last, "status");
    server.stop();
    EXPECT_EQ(server.log().find("not reading"), std::string::npos) << server.log();
}

TEST(HallSharedSockets, ANewcomerToABigHallIsHandedTheWholeRosterWhateverTheBound) {
    // The roster of a big hall is longer than the bound of unread replies;
    // a newcomer that reads it slowly must get it all and stay.
    hall::HallServerOptions options;
    options.limits.max_output = 4096;
    options.limits.socket_send_buffer = 4096;
    options.halls = 1;
    options.hall_players = 1000;
    RunningHall server(options);
    constexpr int kCrowd = 300;  // about 20 KB of roster
    std::vector<TestSocket> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(TestSocket::connect_to(server.port()));
        ASSERT_TRUE(crowd.back().send_all(hall::to_line(hall::hello_message("c" + std::to_string(i), "Jugador"))));
        // Each reads its greeting, so that only the newcomer lags.
        ASSERT_EQ(type_of_line(crowd.back().read_line()), "welcome");
    }
    auto newcomer = TestSocket::connect_to(server.port(), 2048);
    ASSERT_TRUE(newcomer.send_all(hall::to_line(hall::hello_message("new", "Nueva"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server meets a full socket
    ASSERT_EQ(type_of_line(newcomer.read_line()), "welcome");
    ASSERT_EQ(type_of_line(newcomer.read_line()), "you");
    auto roster_line = newcomer.read_line();
    ASSERT_TRUE(roster_line.has_value());
    auto roster = hall::read_roster(*hall::decode_line(*roster_line));
    ASSERT_TRUE(roster.has_value());
    EXPECT_EQ(roster->size(), static_cast<std::size_t>(kCrowd));
    newcomer.send_all(hall::to_line(hall::status_request_message()));
    EXPECT_EQ(type_of_line(newcomer.read_line()), "status");
}
