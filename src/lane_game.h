#pragma once
// A game at the lane: ten frames bowled with the three-tap throw, the aim
// beacon, the spoken shot flow, the start and end of a game with its saved
// history and achievements, and league series of three games. The same game
// serves a single game, each game of a league series and a game claimed in
// the hall; only what follows its end differs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity.h"
#include "game.h"
#include "lane_throw.h"

class LaneGame final : public Activity, private Bowler {
public:
    explicit LaneGame(ActivityContext& context);

    Phase phase() const override { return throw_.phase(); }
    void key_down(Key key) override;
    // Drops the ball under way, the beacon, and any league series.
    void leave() override;
    void window_closing() override { stop_beacon(); }

    // Starts a game on `alley`; a league kind starts a new series there.
    void begin(const BowlingAlley& alley, GameKind kind);

    // The panel's lane fields from this game (before any game, from an
    // empty lane on the first alley).
    void show_board();

    // The game's rules state; tests set up positions through it.
    GameState& state() { return *state_; }
    const GameState& state() const { return *state_; }
    const LaneThrow& lane_throw() const { return throw_; }
    LaneThrow& lane_throw() { return throw_; }
    GameKind kind() const { return kind_; }
    int handicap() const { return current_handicap_; }
    bool league_active() const { return league_active_; }
    const std::optional<std::string>& league_id() const { return league_id_; }
    int league_game_index() const { return league_game_index_; }

    void start_beacon();
    void stop_beacon();
    // The spoken result of a ball and what follows it; tests hand it rolls.
    void finish_shot_announcement(const RollInfo& result);
    // The end of the game: summary, history, unlocks and awards.
    void finish_game();

private:
    // Bowler
    const BallStyle& ball_style() const override { return *state_->style; }
    const BallWeight& ball_weight() const override { return *state_->weight; }
    void release(double swing_error) override;
    void refresh_labels() override { show_board(); }
    void leave_lane() override;
    void announce_status() override;
    void adjust_aim(int delta) override;
    void reset_aim() override;
    void cycle_style() override;
    void cycle_weight() override;
    void before_charge() override { stop_beacon(); }

    void start_game(const BowlingAlley& alley);
    void announce_single_game_start(const BowlingAlley& alley);
    void announce_league_game_start(const BowlingAlley& alley);
    std::string lane_sentence() const;
    std::string bumpers_sentence() const;
    // "{total} puntos", noting bonuses still to come of earlier frames.
    std::string score_so_far() const;
    // after_introduction: the game's introduction was just spoken, so the
    // first frame waits behind it instead of cutting it off unheard.
    void setup_frame(bool after_introduction = false);
    void beacon_tick();
    void land_shot(const RollInfo& result);
    void advance_after_roll(const RollInfo& result);
    void game_complete_key();
    void check_achievement(const std::string& achievement_id);

    LaneThrow throw_;
    std::unique_ptr<GameState> state_;
    GameKind kind_ = GameKind::single;
    bool lane_wear_announced_ = false;
    int current_handicap_ = 0;
    bool league_active_ = false;
    std::optional<std::string> league_id_;
    const BowlingAlley* league_alley_ = nullptr;
    int league_game_index_ = 0;
    std::vector<int> league_scores_;
    Scheduler::TaskId beacon_timer_ = Scheduler::kNoTask;
};
