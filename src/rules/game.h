#pragma once
// The rules unit: the game's constant tables, the physics of one roll,
// ten-pin scoring, the state of one game and the spoken descriptions of lane,
// aim and standing pins. Standard library only (plus the RandomSource seam).
//
// Records are handed out as references (or, inside other records and the game
// state, as non-null pointers) to the one table entry; compare them by `id`.
// The functions do not validate their input: ids come from the tables and pin
// numbers are 1 to 10. The tables are ordinary globals built during static
// initialisation: read them from functions, not from initialisers of other
// namespace-scope objects.

#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/random_source.h"

// ---------------------------------------------------------------------------
// Equipment, alley and pin tables

using PinSet = std::set<int>;

// Pins 1 to 10. Never changes; copy it to get a rack that can be knocked down.
extern const PinSet FULL_RACK;

// Oil condition of a lane: "seca", "engrasada", "normal", "deportiva" or "rayada".
using LaneCondition = std::string;

struct BallStyle {
    std::string id;
    std::string name;
    std::string sound;        // sound-bank name of the rolling sound (always "roll")
    double sound_rate;        // playback-rate factor of the rolling sound
    int deviation;            // degrees of drift per unit of swing error
    double hook_sensitivity;  // share of the lane's hook multiplier that reaches the drift
    double carry_bonus;       // hit-radius factor of a well-centred roll
    double max_charge;        // seconds for the power wave to rise from 0 to its peak
    double period;            // seconds of one full swing of the timing tick
};

struct BallWeight {
    std::string id;
    std::string name;
    int lbs;
    double deviation_mul;
    double carry_mul;       // on the hit radius and on the chain probability
    double sound_rate_mul;
    double speed_mul;
};

struct BowlingAlley {
    std::string id;
    std::string name;
    std::string description;
    // Odds of each lane condition, in table order; they add up to 100.
    std::vector<std::pair<LaneCondition, int>> condition_weights;
};

struct PracticeTarget {
    std::string id;
    std::string name;
    PinSet pins;  // the pins that stand at the start of every throw at this target
};

// First entry is the default style.
extern const std::vector<BallStyle> BALL_STYLES;
// Second entry ("media") is the default weight.
extern const std::vector<BallWeight> BALL_WEIGHTS;
// Table order is the unlock order; the first alley is the default one.
extern const std::vector<BowlingAlley> BOWLING_ALLEYS;
// First entry ("full") is the default target.
extern const std::vector<PracticeTarget> PRACTICE_TARGETS;

// The five lane conditions in their table order (seca, engrasada, normal,
// deportiva, rayada).
extern const std::vector<LaneCondition> LANE_CONDITIONS;
extern const std::map<LaneCondition, double> LANE_HOOK_MUL;
extern const std::map<LaneCondition, double> LANE_NOISE_MUL;

// Named leaves; no key holds pin 1.
extern const std::map<PinSet, std::string> SPLIT_NAMES;

// Lateral position of each pin in pin spacings (0 = centre line, negative to
// the bowler's left) and its row (0 = head pin, 3 = back row). Indexed by pin
// number 1 to 10; index 0 is unused.
inline constexpr std::array<double, 11> PIN_POSITIONS{0.0, 0.0, -0.5, 0.5, -1.0, 0.0, 1.0, -1.5, -0.5, 0.5, 1.5};
inline constexpr std::array<int, 11> PIN_ROW{0, 0, 1, 1, 2, 2, 2, 3, 3, 3, 3};

inline constexpr double LANE_X_SCALE = 26.0;  // degrees of drift per unit of lateral position
inline constexpr double GUTTER_X = 1.7;       // beyond this distance from the centre: gutter
inline constexpr double PAN_SCALE = 1.7;      // lateral position heard at full left/right
inline constexpr double LANE_WEAR_PER_BALL = 0.018;
inline constexpr double LANE_WEAR_MAX = 0.35;
inline constexpr double BUMPER_HIT_RADIUS_MUL = 0.6;
inline constexpr int LEAGUE_SERIES_LENGTH = 3;

// Unlocked alleys, in table order, never empty: alley k+1 is unlocked once
// alleys 1..k have all been completed. Unknown ids are ignored.
std::vector<const BowlingAlley*> get_unlocked_alleys(const std::set<std::string>& completed_alley_ids);
std::vector<const BowlingAlley*> get_unlocked_alleys(const std::vector<std::string>& completed_alley_ids);
std::vector<const BowlingAlley*> get_unlocked_alleys(std::initializer_list<std::string> completed_alley_ids);

// The alley with that id; the first alley for an unknown id or no id.
const BowlingAlley& get_alley_by_id(const std::optional<std::string>& alley_id);

// ---------------------------------------------------------------------------
// Difficulty levels

// How much the release and the aim decide a ball. The first level measures
// every ball from the middle of the pins left, so the aim never needs to
// change and the release barely matters; its physics are the game's
// original ones, draw for draw. The later levels measure every ball from the
// centre line (the player aims at a leave), widen the drift of a mistimed
// release and let a ball released off its line reach and carry fewer pins.
struct DifficultyLevel {
    std::string id;    // "facil", "normal" or "dificil"; stored in the settings and the history
    std::string name;  // spoken name
    bool aim_at_leave;        // false: the ball is measured from the middle of the pins left
    double swing_gain;        // factor on the drift caused by the swing error
    // Share of the release error (in lane units) taken off the hit radius: a
    // ball off its line glances off the pins instead of driving through them.
    // At 1 or more the pins within reach of a worse release are always among
    // those within reach of a better one on the same side; 0 takes nothing off.
    double glance;
    // Release error, in degrees off the aimed line, at which the chain
    // probability is halved; 0 keeps it whole whatever the error.
    double carry_half_error_deg;
};

// In order of difficulty; the first entry ("facil") is the default.
extern const std::vector<DifficultyLevel> DIFFICULTY_LEVELS;

// The level with that id; the first level for an unknown id or no id.
const DifficultyLevel& get_difficulty_by_id(const std::optional<std::string>& difficulty_id);
// The next level in table order, wrapping from the last to the first.
const DifficultyLevel& next_difficulty(const DifficultyLevel& level);

// ---------------------------------------------------------------------------
// Roll physics

struct RollPhysicsResult {
    PinSet knocked;     // subset of the standing pins; empty for a gutter or weak roll
    bool gutter = false;
    bool weak = false;
    double pan = 0.0;   // -1 (left) to 1 (right)
    std::string tier;   // "good", "mild" or "bad"
    bool brooklyn = false;
};

struct PracticeRollResult {
    int pins_count = 0;
    std::string label;  // "strike", "cleared", "gutter" or "open"
    double pan = 0.0;
    std::string tier;
    const BallStyle* style = nullptr;  // the style passed in (table entry)
    bool weak = false;
    PinSet standing_before;
    PinSet knocked;
};

// Lateral point a roll is measured from: 0 for no pins or the full rack, else
// the mean position of the standing pins.
double _target_x(const PinSet& standing_pins);

// One roll; changes no state. Draws rng.uniform(-1.2, 1.2) once for the
// release noise, then rng.random() once per chain-reaction try, at every
// level. `weight` null means "media"; `difficulty` null means the first level.
RollPhysicsResult resolve_roll_physics(RandomSource& rng, const BallStyle& style, int aim_offset, double power,
                                       double swing_error, const PinSet& standing_pins,
                                       const LaneCondition& lane_condition, bool bumpers = false, int lane_wear = 0,
                                       const BallWeight* weight = nullptr,
                                       const DifficultyLevel* difficulty = nullptr);

// A practice throw on a fresh normal lane; `standing_pins` absent means the
// full rack.
PracticeRollResult resolve_practice_roll(RandomSource& rng, const BallStyle& style, int aim_offset, double power,
                                         double swing_error, bool bumpers = false,
                                         const BallWeight* weight = nullptr,
                                         const std::optional<PinSet>& standing_pins = std::nullopt,
                                         const DifficultyLevel* difficulty = nullptr);

// Degrees by which the aim would have to move to the right (negative: to the
// left) to send a ball with no release error through the middle of the pins
// left, at a level that measures the ball from the centre line. 0 for no pins
// or the full rack with a straight aim.
double leave_offset_deg(const PinSet& standing_pins, int aim_offset);

// Pan of the aim bell, -1 to 1: the side towards which the aim should move.
// At the first level the ball finds the leave by itself, so the bell only
// leads the aim back to straight (minus the aim over 45 degrees); at the other
// levels it leads towards the pins left (leave_offset_deg over 45 degrees).
// Both agree on the full rack.
double aim_beacon_pan(const PinSet& standing_pins, int aim_offset, const DifficultyLevel& difficulty);

// ---------------------------------------------------------------------------
// Scoring and frame summaries

struct FrameSummary {
    int frame = 0;                    // 1 to 10
    std::vector<int> rolls;           // pins counted per ball
    std::vector<std::string> labels;  // roll label per ball
};

struct ScoreResult {
    // Points of each frame alone; no value while the frame is not final.
    std::array<std::optional<int>, 10> frame_scores{};
    int total = 0;  // sum of the frame scores that have a value
};

ScoreResult compute_score(const std::vector<int>& rolls);
std::string frame_notation(const FrameSummary& frame_summary);
int count_strikes(const std::vector<FrameSummary>& frame_summaries);
bool is_clean_game(const std::vector<FrameSummary>& frame_summaries);
bool is_dutch_200(const std::vector<FrameSummary>& frame_summaries, int total);
// The place of each total among all of them, in the same order: 1 for the
// highest; equal totals share a place and the places after them are skipped
// (totals 150, 120, 150, 90 give places 1, 3, 1, 4).
std::vector<int> competition_places(const std::vector<int>& totals);

// ---------------------------------------------------------------------------
// Game state

struct RollInfo {
    int frame_number = 0;
    int roll_index_in_frame = 0;
    int pins_count = 0;
    int pins_before = 0;
    PinSet standing_after;
    std::string roll_label;  // "strike", "spare", "gutter" or "open"
    bool gutter = false;
    bool weak = false;
    bool frame_done = false;
    bool bonus_roll = false;
    bool remontada = false;
    int strikes_streak = 0;
    bool chop = false;
    bool split_converted = false;
    std::optional<std::string> split_name;
    bool game_over = false;
    int new_frame_number = 0;
    // Filled by resolve_roll only; _apply_roll leaves them at these defaults.
    double pan = 0.0;
    std::string tier;
    const BallStyle* style = nullptr;
    const BallWeight* weight = nullptr;
    bool brooklyn = false;
};

// Two pins stood, the front one of a pair in line fell and the one behind it
// stayed.
bool _is_chop(const PinSet& standing_before, const PinSet& standing_after);

// One ten-frame game. Copyable; keeps a pointer to the random source it was
// built with, which must outlive it.
class GameState {
public:
    // Draws the lane condition with rng.weighted_index over the alley's odds.
    // `difficulty` null means the first level.
    explicit GameState(RandomSource& rng, const BowlingAlley* alley = nullptr, bool bumpers = false,
                       const DifficultyLevel* difficulty = nullptr);

    const BowlingAlley* alley;  // never null
    LaneCondition lane_condition;
    bool bumpers;
    const DifficultyLevel* difficulty;  // never null; fixed for the whole game
    const BallStyle* style;    // never null
    const BallWeight* weight;  // never null
    int aim_offset = 0;
    int frame_number = 1;
    PinSet standing_pins = FULL_RACK;
    std::vector<int> current_frame_rolls;
    std::vector<std::string> current_frame_labels;
    std::vector<int> rolls;
    std::vector<FrameSummary> frame_summaries;
    int strikes_streak = 0;
    bool any_gutter = false;
    bool first_roll_gutter_this_frame = false;
    bool game_over = false;
    int splits_converted = 0;
    std::optional<PinSet> _pending_split;
    bool fresh_rack = true;

    const BallStyle& cycle_style();
    const BallWeight& cycle_weight();
    int adjust_aim(int delta);  // limited to -45..45
    void reset_aim();

    // Rolls the current ball; call only while !game_over.
    RollInfo resolve_roll(double power, double swing_error);
    // Applies a physics outcome by the ten-pin rules; pan, tier, style,
    // weight and brooklyn of the result stay at their defaults.
    RollInfo _apply_roll(const PinSet& knocked_pins, bool gutter, bool weak);

    ScoreResult score() const;

private:
    RandomSource* rng_;
};

// ---------------------------------------------------------------------------
// Descriptions (lower-case Spanish phrases without a full stop)

std::string describe_lane(const LaneCondition& condition);
std::string aim_description(int deg);
std::string describe_standing_pins(const PinSet& standing_pins);
// The description above, led by where the leave stands across the lane
// ("muy a la derecha quedan en pie los pines 6, 10, juntos"), for the
// levels where the player aims at the leave. No pins and the full rack are
// described as above.
std::string describe_leave(const PinSet& standing_pins);
// describe_standing_pins at the first level, describe_leave at the others.
std::string describe_standing_pins(const PinSet& standing_pins, const DifficultyLevel& difficulty);
// Milliseconds between two rings of the aim beacon (320 to 650).
double beacon_tempo_ms(const PinSet& standing_pins);
