// Ten-pin scoring, frame notation and the end-of-game frame read-outs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules/game.h"

namespace {

using Scores = std::array<std::optional<int>, 10>;
// `_` is a short alias for nullopt so the case tables can mark frames whose score is not settled
// yet, either not bowled or still waiting for bonus balls.
constexpr std::nullopt_t _ = std::nullopt;

// Appends `times` copies of `unit` in order. For example, repeat({9, 0}, 10) gives twenty balls,
// ten open frames of nine; a `times` of zero or less gives an empty vector.
std::vector<int> repeat(std::vector<int> unit, int times) {
    std::vector<int> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Takes `a` by value and appends `b`. For example, concat(repeat({0, 0}, 9), {10, 7, 2}) gives 21
// balls: nine empty frames, then a full tenth.
std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The labels, one per ball, are what frame_notation and the game checks read; the roll counts are
// pins per ball.
FrameSummary frame(int number, std::vector<int> rolls, std::vector<std::string> labels) {
    return FrameSummary{number, std::move(rolls), std::move(labels)};
}

// Frames 1..9 alternate strike / spare starting with `first_strike`, the tenth
// frame is given.
std::vector<FrameSummary> alternating(bool first_strike, FrameSummary tenth) {
    std::vector<FrameSummary> out;
    // `strike` flips after every frame. With first_strike true, frames 1, 3, 5, 7 and 9 are
    // strikes and frames 2, 4, 6 and 8 are 4-6 spares; with it false, the roles swap.
    bool strike = first_strike;
    for (int f = 1; f <= 9; ++f, strike = !strike)
        out.push_back(strike ? frame(f, {10}, {"strike"}) : frame(f, {4, 6}, {"open", "spare"}));
    out.push_back(std::move(tenth));
    return out;
}

}  // namespace

TEST(Scoring, WorkedExamplesAndGamesInProgress) {
    struct Case {
        const char* name;
        std::vector<int> rolls;
        Scores frames;
        int total;
    };
    // A frame score stays empty until all its bonus balls are known, and the total sums only
    // settled frames. "strike 7 2": 10+7+2 = 19, then 9, total 28. "strike, strike, waiting":
    // frame 1 is 10+10+3 = 23, but frame 2 has only one ball after it. Alternating strike and
    // spare: each strike earns 10+4+6 = 20, each spare earns 10+10 = 20, and the tenth 4, 6, X
    // also makes 20, so the total is 200.
    const std::vector<Case> cases{
        {"no balls", {}, {_, _, _, _, _, _, _, _, _, _}, 0},
        {"single strike", {10}, {_, _, _, _, _, _, _, _, _, _}, 0},
        {"strike with one bonus ball", {10, 7}, {_, _, _, _, _, _, _, _, _, _}, 0},
        {"strike 7 2", {10, 7, 2}, {19, 9, _, _, _, _, _, _, _, _}, 28},
        {"spare then one ball", {7, 3, 4}, {14, _, _, _, _, _, _, _, _, _}, 14},
        {"open frame then a lone spare", {3, 4, 6, 4}, {7, _, _, _, _, _, _, _, _, _}, 7},
        {"strike, strike, waiting", {10, 10, 3}, {23, _, _, _, _, _, _, _, _, _}, 23},
        {"twelve strikes", repeat({10}, 12), {30, 30, 30, 30, 30, 30, 30, 30, 30, 30}, 300},
        {"ten frames of 9-0", repeat({9, 0}, 10), {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 90},
        {"tenth X 7 2", concat(repeat({0, 0}, 9), {10, 7, 2}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 19}, 19},
        {"tenth 5 5 8", concat(repeat({0, 0}, 9), {5, 5, 8}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 18}, 18},
        {"tenth 6 3", concat(repeat({0, 0}, 9), {6, 3}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 9},
        {"tenth strike and one ball", concat(repeat({0, 0}, 9), {10, 4}), {0, 0, 0, 0, 0, 0, 0, 0, 0, _}, 0},
        {"tenth 0 10 X", concat(repeat({0, 0}, 9), {0, 10, 10}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 20}, 20},
        {"spare in 9 before the tenth", concat(repeat({0, 0}, 8), {5, 5}), {0, 0, 0, 0, 0, 0, 0, 0, _, _}, 0},
        {"spare in 9, tenth under way", concat(repeat({0, 0}, 8), {5, 5, 3}), {0, 0, 0, 0, 0, 0, 0, 0, 13, _}, 13},
        {"strikes and spares alternating",
         concat(repeat({10, 4, 6}, 4), {10, 4, 6, 10}),  // tenth: 4, 6 then a strike
         {20, 20, 20, 20, 20, 20, 20, 20, 20, 20}, 200},
    };
    for (const auto& c : cases) {
        ScoreResult r = compute_score(c.rolls);
        // The case name is streamed so that a failure says which case broke.
        EXPECT_EQ(r.frame_scores, c.frames) << c.name;
        EXPECT_EQ(r.total, c.total) << c.name;
    }
}

TEST(Scoring, FrameNotation) {
    struct Case {
        FrameSummary summary;
        std::string notation;
    };
    // Symbols follow the labels, not the pin counts: "strike" prints X, "spare" prints /, "gutter"
    // prints G, and anything else prints the number, joined with '-'. So a 0 labelled "open"
    // prints 0 and a 0 labelled "gutter" prints G. An empty frame gives an empty string.
    const std::vector<Case> cases{
        {frame(1, {10}, {"strike"}), "X"},
        {frame(1, {7, 3}, {"open", "spare"}), "7-/"},
        {frame(1, {0, 5}, {"gutter", "open"}), "G-5"},
        {frame(1, {7, 2}, {"open", "open"}), "7-2"},
        {frame(10, {10, 10, 10}, {"strike", "strike", "strike"}), "X-X-X"},
        {frame(10, {10, 0, 10}, {"strike", "gutter", "spare"}), "X-G-/"},
        {frame(1, {0, 4}, {"open", "open"}), "0-4"},
        {frame(1, {0, 10}, {"gutter", "spare"}), "G-/"},
        {frame(1, {}, {}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_notation(c.summary), c.notation);
}

TEST(Scoring, StrikesCleanGameAndDutch200) {
    EXPECT_EQ(count_strikes({}), 0);
    const auto from_strike = alternating(true, frame(10, {4, 6, 10}, {"open", "spare", "strike"}));
    const auto from_spare = alternating(false, frame(10, {10, 4, 6}, {"strike", "open", "spare"}));
    // from_strike has five strikes in frames 1 to 9 plus the tenth's final X, which is 6.
    // from_spare has four, in frames 2, 4, 6 and 8, plus the tenth's opening X, which is 5.
    // Tenth-frame balls count one by one.
    EXPECT_EQ(count_strikes(from_strike), 6);
    EXPECT_EQ(count_strikes(from_spare), 5);

    EXPECT_TRUE(is_clean_game(from_strike));
    // A clean game needs all ten frames marked. Dropping the tenth frame fails, and so does an
    // open tenth.
    EXPECT_FALSE(is_clean_game(std::vector<FrameSummary>(from_strike.begin(), from_strike.end() - 1)));
    auto open_tenth = alternating(true, frame(10, {4, 5}, {"open", "open"}));
    EXPECT_FALSE(is_clean_game(open_tenth));

    EXPECT_TRUE(is_dutch_200(from_strike, 200));
    EXPECT_TRUE(is_dutch_200(from_spare, 200));
    // A Dutch 200 needs the exact total as well as the pattern, so 199 and 201 both fail.
    EXPECT_FALSE(is_dutch_200(from_strike, 199));
    EXPECT_FALSE(is_dutch_200(from_strike, 201));
    EXPECT_FALSE(is_dutch_200(open_tenth, 200));
    auto two_strikes = from_strike;
    // Frames 1 and 2 are now both strikes, which breaks the strike/spare alternation.
    two_strikes[1] = frame(2, {10}, {"strike"});
    EXPECT_FALSE(is_dutch_200(two_strikes, 200));
    auto open_frame = from_strike;
    open_frame[4] = frame(5, {4, 5}, {"open", "open"});
    EXPECT_FALSE(is_dutch_200(open_frame, 200));
    EXPECT_FALSE(is_dutch_200(std::vector<FrameSummary>(from_strike.begin(), from_strike.end() - 1), 200));
}

TEST(CompetitionPlaces, EqualTotalsSharePlacesAndSkipTheNext) {
    const std::vector<std::pair<std::vector<int>, std::vector<int>>> cases = {
        {{}, {}},
        {{120}, {1}},
        {{150, 120, 90}, {1, 2, 3}},
        {{90, 120, 150}, {3, 2, 1}},
        {{150, 120, 150, 90}, {1, 3, 1, 4}},
        {{100, 100, 100}, {1, 1, 1}},
        {{200, 80, 80, 60}, {1, 2, 2, 4}},
    };
    for (const auto& [totals, places] : cases) {
        EXPECT_EQ(competition_places(totals), places) << ::testing::PrintToString(totals);
    }
}
