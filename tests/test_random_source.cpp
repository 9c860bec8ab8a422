/*
 * Checks the deterministic random sources and the hand-driven timer queue. SeededRandom must
 * replay equal draws for an equal seed and keep every draw in range and in proportion.
 * ScriptedRandom hands out its script one value per call, whichever method asks, and then
 * continues deterministically. ManualScheduler fires callbacks only when advance moves its
 * ManualClock, in due-time order, and this includes timers added from inside a callback.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "base/random_source.h"
#include "support/manual_scheduler.h"

TEST(SeededRandom, SameSeedReplaysTheSameDraws) {
    SeededRandom a(42), b(42), c(43);
    std::vector<double> da, db, dc;
    for (int i = 0; i < 50; ++i) {
        da.push_back(a.random());
        db.push_back(b.random());
        dc.push_back(c.random());
    }
    EXPECT_EQ(da, db);
    EXPECT_NE(da, dc);
}

TEST(SeededRandom, DrawsStayInTheirRanges) {
    SeededRandom r(7);
    for (int i = 0; i < 10000; ++i) {
        double x = r.random();
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        double u = r.uniform(-1.2, 1.2);
        ASSERT_GE(u, -1.2);
        ASSERT_LT(u, 1.2);
        ASSERT_LT(r.choice_index(3), 3u);
    }
}

TEST(SeededRandom, WeightedChoiceFollowsTheWeights) {
    SeededRandom r(1);
    std::array<double, 3> w{20, 20, 60};
    std::array<int, 3> counts{};
    const int n = 100000;
    for (int i = 0; i < n; ++i) counts[r.weighted_index(w)]++;
    EXPECT_NEAR(counts[0] / double(n), 0.2, 0.01);
    EXPECT_NEAR(counts[1] / double(n), 0.2, 0.01);
    EXPECT_NEAR(counts[2] / double(n), 0.6, 0.01);
    std::array<double, 3> zero_first{0, 1, 0};
    for (int i = 0; i < 100; ++i) EXPECT_EQ(r.weighted_index(zero_first), 1u);
}

TEST(ScriptedRandom, ReturnsTheScriptThenFallsBackDeterministically) {
    // Each draw takes the next scripted value: 0.25 and -0.7 come back as given, 2 becomes
    // choice_index 2 and 1 becomes weighted_index 1, which leaves none.
    ScriptedRandom s({0.25, -0.7, 2, 1});
    EXPECT_DOUBLE_EQ(s.random(), 0.25);
    EXPECT_DOUBLE_EQ(s.uniform(-1.2, 1.2), -0.7);
    EXPECT_EQ(s.choice_index(3), 2u);
    std::array<double, 2> w{1, 1};
    EXPECT_EQ(s.weighted_index(w), 1u);
    EXPECT_EQ(s.remaining(), 0u);
    // A scripted 5 cannot index three choices, so the call throws.
    EXPECT_THROW(ScriptedRandom({5}).choice_index(3), std::out_of_range);
    ScriptedRandom t, u;
    EXPECT_DOUBLE_EQ(t.random(), u.random());
}

TEST(ManualScheduler, FiresTimersInTimeOrderAndMovesTheClock) {
    ManualClock clock(10.0);
    ManualScheduler sched(clock);
    std::vector<std::pair<int, double>> fired;
    sched.call_later(300, [&] { fired.push_back({300, clock.now()}); });
    auto cancelled = sched.call_later(200, [&] { fired.push_back({200, clock.now()}); });
    sched.call_later(100, [&] {
        fired.push_back({100, clock.now()});
        sched.call_later(50, [&] { fired.push_back({150, clock.now()}); });
    });
    sched.cancel(cancelled);
    // Delays are milliseconds on a clock in seconds: the 100 ms timer fires at 10.0 + 0.1 = 10.1,
    // the one it adds 50 ms later fires at 10.15, and the clock stops at 10.25; the 300 ms timer
    // waits for the next 50.
    sched.advance(250);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].first, 100);
    EXPECT_DOUBLE_EQ(fired[0].second, 10.1);
    EXPECT_EQ(fired[1].first, 150);
    EXPECT_DOUBLE_EQ(clock.now(), 10.25);
    sched.advance(50);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_DOUBLE_EQ(fired[2].second, 10.3);
    EXPECT_EQ(sched.pending_timers(), 0u);
}
