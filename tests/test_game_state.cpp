// One game through GameState: construction, equipment and aim, the ten-pin
// rules ball by ball, and resolve_roll's use of the physics.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "rules/game.h"

namespace {

// Set difference: the pins of `from` that are not in `taken`.
PinSet minus(const PinSet& from, const PinSet& taken) {
    PinSet out;
    for (int pin : from)
        if (!taken.count(pin)) out.insert(pin);
    return out;
}

// A ball that leaves exactly `leave` of what stands.
RollInfo leave(GameState& g, const PinSet& pins) { return g._apply_roll(minus(g.standing_pins, pins), false, false); }
// Fells every pin standing. On a second ball that is a spare, not a strike.
RollInfo strike(GameState& g) { return g._apply_roll(g.standing_pins, false, false); }
// Fells nothing with the second flag set; the tests show this labels the ball "gutter" and sets
// any_gutter.
RollInfo gutter(GameState& g) { return g._apply_roll({}, true, false); }
// Also fells nothing, but with the third flag set. It is labelled "open", not "gutter", and leaves
// any_gutter alone.
RollInfo weak(GameState& g) { return g._apply_roll({}, false, true); }

// Records the weights it is asked to choose among.
class RecordingRandom final : public RandomSource {
public:
    double random() override { return 0.0; }
    // Keeps the weights it is offered and always picks index 1. random() always returns 0.0.
    std::size_t weighted_index(std::span<const double> weights) override {
        seen.assign(weights.begin(), weights.end());
        return 1;
    }
    std::vector<double> seen;
};

class GameStateTest : public ::testing::Test {
protected:
    ScriptedRandom rng{{2}};  // the lane draw: "normal" on the first alley
    // The default alley is the first one ("trueno"), with no bumpers.
    GameState g{rng};
};

}  // namespace

TEST(GameStateConstruction, DrawsTheLaneFromTheAlleyOdds) {
    RecordingRandom recorder;
    GameState veterana(recorder, &BOWLING_ALLEYS[3], true);
    // Alley 3's lane odds reach weighted_index in this order. The recorder's fixed index 1 then
    // selects the second condition.
    EXPECT_EQ(recorder.seen, (std::vector<double>{55, 20, 25}));
    EXPECT_EQ(veterana.lane_condition, "engrasada");
    EXPECT_EQ(veterana.alley, &BOWLING_ALLEYS[3]);
    EXPECT_TRUE(veterana.bumpers);

    ScriptedRandom rng({2});
    GameState g(rng);
    EXPECT_EQ(g.alley->id, "trueno");
    EXPECT_EQ(g.lane_condition, "normal");
    EXPECT_FALSE(g.bumpers);
    EXPECT_EQ(g.style->id, "recta");
    EXPECT_EQ(g.weight->id, "media");
    EXPECT_EQ(g.frame_number, 1);
    EXPECT_EQ(g.standing_pins, FULL_RACK);
    EXPECT_TRUE(g.fresh_rack);
    EXPECT_FALSE(g._pending_split);
    EXPECT_EQ(g.score().total, 0);

    // Seeded draws follow the odds (trueno: 20/20/60).
    SeededRandom seeded(11);
    int normal = 0;
    // Fresh games share one generator with a fixed seed, so the count repeats from run to run. The
    // 0.05 tolerance is measured around trueno's 60-weight "normal".
    for (int i = 0; i < 2000; ++i) normal += GameState(seeded).lane_condition == "normal";
    EXPECT_NEAR(normal / 2000.0, 0.6, 0.05);
}

TEST_F(GameStateTest, EquipmentCyclesAndAimIsLimited) {
    // From the default "recta", one step lands on BALL_STYLES[0], so the next call wraps. Weights
    // take four steps to go from "media" around back to "media".
    EXPECT_EQ(g.cycle_style().id, "efecto");
    EXPECT_EQ(&g.cycle_style(), &BALL_STYLES[0]);
    std::vector<std::string> weights;
    for (int i = 0; i < 4; ++i) weights.push_back(g.cycle_weight().id);
    EXPECT_EQ(weights, (std::vector<std::string>{"pesada", "maxima", "liviana", "media"}));

    g.aim_offset = 40;
    // Aim is clamped to ±45: 40+5 reaches 45, a further +5 stays at 45, and -45-5 stays at -45.
    EXPECT_EQ(g.adjust_aim(5), 45);
    EXPECT_EQ(g.adjust_aim(5), 45);
    g.aim_offset = -45;
    EXPECT_EQ(g.adjust_aim(-5), -45);
    EXPECT_EQ(g.adjust_aim(5), -40);
    g.reset_aim();
    EXPECT_EQ(g.aim_offset, 0);
}

TEST_F(GameStateTest, TwelveStrikesArePerfect) {
    for (int ball = 1; ball <= 12; ++ball) {
        RollInfo info = strike(g);
        // Balls 10, 11 and 12 all belong to the tenth frame. The frame number stops at 10 and the
        // index in the frame runs 0, 1, 2.
        const int frame = std::min(ball, 10);
        EXPECT_EQ(info.frame_number, frame);
        EXPECT_EQ(info.roll_label, "strike");
        EXPECT_EQ(info.strikes_streak, ball);
        EXPECT_EQ(info.pins_before, 10);
        EXPECT_EQ(info.frame_done, ball <= 9 || ball == 12);
        EXPECT_EQ(info.bonus_roll, ball == 10 || ball == 11);
        EXPECT_EQ(info.game_over, ball == 12);
        EXPECT_EQ(info.new_frame_number, ball <= 9 ? ball + 1 : 10);
        EXPECT_EQ(info.roll_index_in_frame, ball <= 9 ? 0 : ball - 10);
        // Frames 1-9 report the empty leave; the tenth the newly set rack.
        EXPECT_EQ(info.standing_after, (ball == 10 || ball == 11) ? FULL_RACK : PinSet{});
    }
    EXPECT_TRUE(g.game_over);
    EXPECT_EQ(g.score().total, 300);
    EXPECT_EQ(g.frame_summaries.size(), 10u);
    // Each tenth-frame strike counts, so twelve in all.
    EXPECT_EQ(count_strikes(g.frame_summaries), 12);
    EXPECT_EQ(frame_notation(g.frame_summaries[0]), "X");
    EXPECT_EQ(frame_notation(g.frame_summaries[9]), "X-X-X");
    EXPECT_TRUE(is_clean_game(g.frame_summaries));
}

// Each row starts a new game, plays nine open frames, then checks each tenth-frame ball. `fresh`
// is the fresh_rack value after the ball, and `done` marks both frame end and game end.
TEST_F(GameStateTest, TenthFrameBallByBall) {
    enum Ball { X, G, W, LEAVE_7_10, LEAVE_1_2_3, CLEAR };
    struct Expect {
        Ball ball;
        const char* label;
        PinSet standing_after;
        bool fresh, bonus, done;
    };
    const PinSet L7_10{7, 10}, L123{1, 2, 3};
    // A strike or a spare in the tenth resets a full, fresh rack and earns a bonus ball. The third
    // ball never resets. A gutter after a strike leaves a full rack that is not fresh, so clearing
    // it scores a spare, not a strike.
    const std::vector<std::pair<const char*, std::vector<Expect>>> rows{
        {"X X X",
         {{X, "strike", FULL_RACK, true, true, false},
          {X, "strike", FULL_RACK, true, true, false},
          {X, "strike", {}, false, false, true}}},
        {"X, 7-10 leave, converted",
         {{X, "strike", FULL_RACK, true, true, false},
          {LEAVE_7_10, "open", L7_10, false, true, false},
          {CLEAR, "spare", {}, false, false, true}}},
        {"X, gutter, all ten",
         {{X, "strike", FULL_RACK, true, true, false},
          {G, "gutter", FULL_RACK, false, true, false},
          {CLEAR, "spare", {}, false, false, true}}},
        {"spare then a leave",
         {{LEAVE_1_2_3, "open", L123, false, false, false},
          {CLEAR, "spare", FULL_RACK, true, true, false},
          {LEAVE_7_10, "open", L7_10, false, false, true}}},
        {"open tenth",
         {{LEAVE_1_2_3, "open", L123, false, false, false}, {LEAVE_1_2_3, "open", L123, false, false, true}}},
        {"weak then all ten",
         {{W, "open", FULL_RACK, false, false, false},
          {CLEAR, "spare", FULL_RACK, true, true, false},
          {X, "strike", {}, false, false, true}}},
    };
    for (const auto& [name, balls] : rows) {
        ScriptedRandom row_rng({0});
        // Each row has its own generator and game, so no state carries between rows.
        GameState t(row_rng);
        for (int f = 1; f <= 9; ++f) {
            // The first ball leaves 1, 2 and 3, felling 7. The second asks to leave the same three
            // pins, so it fells nothing: a 7-0 frame.
            leave(t, {1, 2, 3});
            leave(t, {1, 2, 3});
        }
        ASSERT_EQ(t.frame_number, 10);
        for (std::size_t i = 0; i < balls.size(); ++i) {
            const Expect& e = balls[i];
            ASSERT_FALSE(t.game_over) << name;
            RollInfo info;
            switch (e.ball) {
                case X: info = strike(t); break;
                case G: info = gutter(t); break;
                case W: info = weak(t); break;
                case LEAVE_7_10: info = leave(t, L7_10); break;
                case LEAVE_1_2_3: info = leave(t, L123); break;
                case CLEAR: info = t._apply_roll(t.standing_pins, false, false); break;
            }
            EXPECT_EQ(info.roll_label, e.label) << name << " ball " << i + 1;
            EXPECT_EQ(info.standing_after, e.standing_after) << name << " ball " << i + 1;
            EXPECT_EQ(t.standing_pins, e.standing_after) << name << " ball " << i + 1;
            EXPECT_EQ(t.fresh_rack, e.fresh) << name << " ball " << i + 1;
            EXPECT_EQ(info.bonus_roll, e.bonus) << name << " ball " << i + 1;
            EXPECT_EQ(info.frame_done, e.done) << name << " ball " << i + 1;
            // The game ends exactly when the tenth frame does.
            EXPECT_EQ(info.game_over, e.done) << name << " ball " << i + 1;
            EXPECT_FALSE(info.split_converted) << name << " ball " << i + 1;
            EXPECT_EQ(info.new_frame_number, 10);
        }
        EXPECT_TRUE(t.game_over) << name;
        EXPECT_EQ(t.frame_summaries.size(), 10u) << name;
        // The tenth summary holds every ball of this row: two for an open tenth, three otherwise.
        EXPECT_EQ(t.frame_summaries.back().rolls.size(), balls.size()) << name;
    }
}

TEST_F(GameStateTest, TenthFrameNotationAndScore) {
    for (int f = 1; f <= 9; ++f) {
        gutter(g);
        gutter(g);
    }
    strike(g);
    gutter(g);
    strike(g);
    ASSERT_TRUE(g.game_over);
    EXPECT_EQ(frame_notation(g.frame_summaries[9]), "X-G-/");
    // The first nine frames score 0 and the tenth scores 10+0+10, so the total is 20.
    EXPECT_EQ(g.score().total, 20);
}

TEST_F(GameStateTest, StrikeInFrameOneOpensFrameTwoOnAFreshRack) {
    RollInfo info = strike(g);
    EXPECT_TRUE(info.frame_done);
    EXPECT_EQ(info.new_frame_number, 2);
    EXPECT_EQ(g.frame_number, 2);
    EXPECT_EQ(g.standing_pins, FULL_RACK);
    EXPECT_TRUE(g.fresh_rack);
    EXPECT_TRUE(g.current_frame_rolls.empty());
    // Second frame: the first ball leaves 4, the second can never be a strike.
    info = leave(g, {4});
    EXPECT_EQ(info.roll_label, "open");
    EXPECT_FALSE(info.frame_done);
    EXPECT_EQ(info.pins_count, 9);
    EXPECT_EQ(info.strikes_streak, 0);
    info = strike(g);
    EXPECT_EQ(info.roll_label, "spare");
    EXPECT_EQ(info.roll_index_in_frame, 1);
    EXPECT_EQ(info.pins_before, 1);
    EXPECT_EQ(frame_notation(g.frame_summaries[1]), "9-/");
}

TEST_F(GameStateTest, GutterAndWeakBallsAndComebacks) {
    RollInfo info = gutter(g);
    EXPECT_EQ(info.roll_label, "gutter");
    EXPECT_EQ(info.pins_count, 0);
    EXPECT_EQ(g.standing_pins, FULL_RACK);
    EXPECT_TRUE(g.any_gutter);
    EXPECT_FALSE(g.fresh_rack);
    // Clearing all ten after a gutter ball in the same frame is a spare with remontada set.
    info = strike(g);  // all ten after a gutter ball: a comeback spare
    EXPECT_EQ(info.roll_label, "spare");
    EXPECT_TRUE(info.remontada);
    EXPECT_EQ(frame_notation(g.frame_summaries[0]), "G-/");

    ScriptedRandom other_rng({0});
    GameState w(other_rng);
    strike(w);
    info = weak(w);
    EXPECT_EQ(info.roll_label, "open");
    EXPECT_EQ(info.strikes_streak, 0);
    EXPECT_FALSE(w.any_gutter);
    info = strike(w);
    EXPECT_EQ(info.roll_label, "spare");
    EXPECT_FALSE(info.remontada) << "a weak first ball is no gutter ball";
    // The weak first ball was labelled "open", so it prints as 0 rather than G. `rolls` keeps pins
    // per ball: 10, 0, 10.
    EXPECT_EQ(frame_notation(w.frame_summaries[1]), "0-/");
    EXPECT_EQ(w.rolls, (std::vector<int>{10, 0, 10}));

    // A gutter ball breaks a streak; any_gutter never clears.
    strike(w);
    info = gutter(w);
    EXPECT_EQ(info.strikes_streak, 0);
    leave(w, {});
    EXPECT_TRUE(w.any_gutter);
}

TEST_F(GameStateTest, ChopsAndConvertedSplits) {
    leave(g, {2, 8});
    // Pin 2 fell while pin 8 behind it stood, which is a chop.
    RollInfo info = leave(g, {8});
    EXPECT_TRUE(info.chop);
    EXPECT_EQ(info.roll_label, "open");

    leave(g, {2, 3});
    EXPECT_FALSE(leave(g, {3}).chop) << "same row";
    leave(g, {2, 8});
    EXPECT_FALSE(leave(g, {2}).chop) << "back pin taken";
    leave(g, {2, 8});
    // This ball fells only pin 2, in front of 8, but carries the gutter flag.
    EXPECT_FALSE(g._apply_roll({2}, true, false).chop) << "gutter balls never chop";

    // A first ball leaving 7 and 10 records a pending split. Clearing it on the next ball converts
    // it, names it and raises splits_converted.
    info = leave(g, {7, 10});
    EXPECT_EQ(g._pending_split, (PinSet{7, 10}));
    EXPECT_FALSE(info.split_converted);
    info = leave(g, {});
    EXPECT_TRUE(info.split_converted);
    EXPECT_EQ(info.split_name, "los bedposts, el cl\xC3\xA1sico siete-diez");
    EXPECT_EQ(g.splits_converted, 1);

    // A named leave with the head pin standing is no split; a missed split
    // converts nothing and does not carry into the next frame.
    leave(g, {1, 7, 10});
    EXPECT_FALSE(g._pending_split);
    leave(g, {});
    // The leave of 4, 6, 7 and 10 is not cleared, because the next ball leaves 7. The next frame's
    // 2-3 leave then starts with no pending split.
    leave(g, {4, 6, 7, 10});
    leave(g, {7});
    info = leave(g, {2, 3});
    EXPECT_FALSE(g._pending_split);
    info = leave(g, {});
    EXPECT_FALSE(info.split_converted);
    EXPECT_FALSE(info.split_name);
    EXPECT_EQ(g.splits_converted, 1);
}

TEST(Chop, ExactlyTheFrontPinOfALeaveInLine) {
    const std::set<std::pair<int, int>> expected{{1, 2}, {1, 3}, {1, 5}, {1, 8}, {1, 9}, {2, 4},
                                                 {2, 5}, {2, 8}, {3, 5}, {3, 6}, {3, 9}, {4, 7},
                                                 {4, 8}, {5, 8}, {5, 9}, {6, 9}, {6, 10}};
    std::set<std::pair<int, int>> found;
    // The first set is what stood before the ball and the second is what stands after. Every
    // ordered pair of distinct pins where exactly one falls is tried; the expected set holds the
    // 17 pairs where the felled pin stands directly ahead of the one left.
    for (int fallen = 1; fallen <= 10; ++fallen)
        for (int remaining = 1; remaining <= 10; ++remaining)
            if (fallen != remaining && _is_chop({fallen, remaining}, {remaining})) found.insert({fallen, remaining});
    EXPECT_EQ(found, expected);
    // Nothing felled, both felled and two felled are never a chop.
    EXPECT_FALSE(_is_chop({2, 8}, {2, 8}));
    EXPECT_FALSE(_is_chop({2, 8}, {}));
    EXPECT_FALSE(_is_chop({1, 2, 8}, {8}));
}

TEST_F(GameStateTest, ResolveRollUsesThePhysicsAndResetsTheAim) {
    // Weak rolls draw only the noise, so their pan shows the drift the
    // physics was given.
    auto pan_of = [&](int aim, double swing, int wear) {
        ScriptedRandom probe({0.0});
        return resolve_roll_physics(probe, *g.style, aim, 0.05, swing, g.standing_pins, g.lane_condition, false,
                                    wear, g.weight)
            .pan;
    };
    g.adjust_aim(5);
    g.cycle_weight();  // pesada
    const double first_ball = pan_of(5, 1.0, 0);
    // Wear must change the pan, or the wear checks below would prove nothing.
    ASSERT_NE(first_ball, pan_of(5, 1.0, 1));
    // This supplies the one noise value that resolve_roll draws for a weak ball.
    rng.push(0.0);
    RollInfo info = g.resolve_roll(0.05, 1.0);
    EXPECT_TRUE(info.weak);
    EXPECT_EQ(info.roll_label, "open");
    // An equal pan shows that resolve_roll passed the current aim, style, weight and zero wear to
    // the physics.
    EXPECT_DOUBLE_EQ(info.pan, first_ball);
    EXPECT_EQ(info.tier, "mild");  // 5 + 9 x 1.12 degrees
    EXPECT_EQ(info.style, &BALL_STYLES[0]);
    EXPECT_EQ(info.weight, &BALL_WEIGHTS[2]);
    EXPECT_EQ(g.aim_offset, 0);

    // The 21st ball (a tenth-frame bonus ball) finds 20 balls' wear.
    while (g.rolls.size() < 18) weak(g);
    strike(g);
    weak(g);
    ASSERT_FALSE(g.game_over);
    rng.push(0.0);
    info = g.resolve_roll(0.05, 1.0);
    EXPECT_DOUBLE_EQ(info.pan, pan_of(0, 1.0, 20));
    EXPECT_NE(info.pan, pan_of(0, 1.0, 19));
    EXPECT_TRUE(info.game_over);

    // A full-power strike aimed left that crossed to the right: Brooklyn.
    ScriptedRandom rng2({2, 0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    GameState s(rng2);
    s.adjust_aim(-5);
    info = s.resolve_roll(1.0, 1.0);  // recta on a normal lane: drift -5 + 9
    EXPECT_EQ(info.roll_label, "strike");
    EXPECT_EQ(info.tier, "good");
    EXPECT_TRUE(info.brooklyn);
    EXPECT_EQ(s.aim_offset, 0);
    // The strike finished frame 1.
    EXPECT_EQ(s.frame_number, 2);

    // Bumpers reach the physics: a ball headed for the right gutter bounces
    // and can take only pin 10.
    ScriptedRandom rng3({2, 0.0});
    // A null alley gives the default one; the third argument turns bumpers on.
    GameState b(rng3, nullptr, true);
    b.adjust_aim(45);
    info = b.resolve_roll(1.0, 0.0);
    EXPECT_FALSE(info.gutter);
    EXPECT_EQ(info.pins_count, 1);
    EXPECT_EQ(b.standing_pins, minus(FULL_RACK, {10}));
    // The game used exactly the scripted values: one lane draw and one physics draw.
    EXPECT_EQ(rng3.remaining(), 0u);
}
