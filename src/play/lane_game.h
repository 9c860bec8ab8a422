#pragma once
// A game at the lane: ten frames bowled with the three-tap throw, the aim
// beacon, the spoken shot flow, the start and end of a game with its saved
// history and achievements, and league series of three games. The same game
// serves a single game, each game of a league series, a game claimed in the
// hall and a game of two to four players taking turns; only what follows its
// end differs.
//
// With several players each has a game state of their own (pins, score,
// ball, aim) and they bowl whole frames in turn, the tenth frame's bonus
// balls included. The records are the first player's: only their frames
// award achievements, and only their game is saved.
//
// A game shared by the party of a hall lane is refereed by the hall server:
// this player's throws go to it, and every ball of every player (this one's
// too) comes back as a result that is applied to that player's state here,
// so commentary and scores come from the same rules as a game alone. Pins
// are never resolved here. The server's word (turns, results, forfeits, the
// end) is played out in the order it came, one ball at a time. The records
// are this player's own, with the others named as opponents.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hall/hall_protocol.h"
#include "play/activity.h"
#include "play/lane_throw.h"
#include "rules/game.h"

struct HistoryEntry;

// "Cuadro 1: X, 20 puntos. Cuadro 2: 7-/, 15 puntos" over the finished
// frames of a game: each frame's notation and, once settled, its points.
std::string frames_summary(const GameState& state);

// This player's ball in a shared game, as the hall server is asked to roll it.
struct SharedThrow {
    std::string style;
    std::string weight;
    int aim = 0;
    double power = 0.0;
    double swing_error = 0.0;
};

// What a game on a hall lane tells the visit beneath it.
class HallLink {
public:
    // A key pressed at the lane before the game uses it; true when the hall
    // took it (answering a request to join, starting a shared game).
    virtual bool lane_key(Key key) = 0;
    // A mark or the end of a game alone on the lane: "strike", "spare", or
    // "game_over" with the score.
    virtual void lane_event(const std::string& event, std::optional<int> score) = 0;
    virtual void shared_throw(const SharedThrow& ball) = 0;
    // The server let this player's own ball go unanswered past
    // SHARED_RESULT_GRACE_MS; the game has stopped waiting for it.
    virtual void shared_unanswered() = 0;
    // The player leaves the shared game before its end.
    virtual void leave_shared() = 0;
    // The hall's keys at the lane, for the help; empty when there are none.
    virtual std::string lane_help() const = 0;
    // At the end of a shared game whose party stays on the lane: that it
    // does, who may start another game and how to leave. Empty when nobody
    // is left to play with; any key then leads back to the hall.
    virtual std::string party_after_game() const = 0;

protected:
    ~HallLink() = default;
};
// How long past the moment this player's own ball in a shared game would
// reach the pins its result may still take to come from the hall server
// (ms). The server answers at once; a line slow enough to miss this is not
// carrying the game.
inline constexpr int SHARED_RESULT_GRACE_MS = 5000;

// What the keys do at the end of a game of several players, said after its
// ranking and achievements.
extern const std::string PLAYERS_GAME_END_KEYS;
// The same at the end of a game shared on a hall lane that nobody is left
// to play another with.
extern const std::string SHARED_GAME_END_KEYS;
// The reading keys alone, said before what the party on the lane can do.
extern const std::string SHARED_GAME_CARD_KEYS;

class LaneGame final : public Activity, private Bowler {
public:
    explicit LaneGame(ActivityContext& context);

    Phase phase() const override { return throw_.phase(); }
    void key_down(Key key) override;
    // The controls of a ball; at the end of a game, what any key does next.
    std::string help_text() const override;
    // Drops the ball under way, the beacon, and any league series.
    void leave() override;
    void host_closing() override { stop_beacon(); }

    // Starts a game on `alley`; a league kind starts a new series there.
    void begin(const BowlingAlley& alley, GameKind kind);
    // Starts a game of these players (2 to 4, in bowling order) on `alley`.
    void begin_players(const BowlingAlley& alley, const std::vector<std::string>& names);
    // The hall visit a hall game reports to; begin() of another kind and
    // begin_players() drop it.
    void set_hall_link(HallLink* link) { hall_link_ = link; }
    // Starts the game shared by a hall lane's party; `self` is this player's
    // number on the wire, `lane_name` how the lane is called ("carril 3").
    // The party's next game, started before the end of this one has been
    // played out, follows that end.
    void begin_shared(const hall::SharedStart& start, int self, const std::string& lane_name);
    // The server's word on the shared game, queued and played out in order.
    void shared_turn(const hall::SharedTurn& turn);
    void shared_result(const hall::SharedResult& result);
    void shared_forfeit(const hall::SharedForfeit& forfeit);
    void shared_over(const hall::SharedOver& over);
    bool shared() const { return kind_ == GameKind::shared; }
    // This player's index among the players (0 but in a shared game).
    std::size_t owner() const { return owner_; }

    // The panel's lane fields from this game (before any game, from an
    // empty lane on the first alley).
    void show_board();

    // The rules state of the player whose turn it is; tests set up
    // positions through it.
    GameState& state() { return *state_; }
    const GameState& state() const { return *state_; }
    std::size_t player_count() const { return states_.size(); }
    std::size_t turn() const { return turn_; }
    GameState& player_state(std::size_t index) { return *states_.at(index); }
    const std::string& player_name(std::size_t index) const { return names_.at(index); }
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

    // The shot flow.
    // "{total} puntos", noting bonuses still to come of earlier frames.
    std::string score_so_far() const;
    void setup_frame();
    void land_shot(const RollInfo& result);
    void advance_after_roll(const RollInfo& result);

    // The start and end of a game (lane_game_end.cpp).
    // A shared game passes the server's level and lane condition.
    void start_game(const BowlingAlley& alley, const DifficultyLevel* shared_level = nullptr,
                    const std::optional<LaneCondition>& shared_condition = std::nullopt);
    void announce_single_game_start(const BowlingAlley& alley);
    std::string lane_sentence() const;
    std::string difficulty_sentence() const;
    std::string bumpers_sentence() const;
    void game_complete_key();
    // "Pulsa cualquier tecla para ..." at the end of this game.
    std::string after_game_sentence() const;
    void check_achievement(const std::string& achievement_id);
    // Says an achievement after what is being said and keeps it owed until
    // it has been heard to its end.
    void say_achievement(const std::string& text);
    void say_owed_achievements_on_leaving();

    // A league series (lane_game_league.cpp).
    void start_league_series(const BowlingAlley& alley);
    void announce_league_game_start(const BowlingAlley& alley);
    // Starts the series' next game; false when it has none left.
    bool next_league_game();
    // What the end of a game of the series says: the headline, then the
    // details after the achievements; the series' average once it is
    // complete.
    struct SeriesGameEnd {
        std::string headline;
        std::string details;
        std::optional<long long> series_average;
    };
    // Adds the game's score to the series. `records` ends the headline (the
    // handicap, record and unlock sentences), `summary` (the frames) opens
    // the details; `earlier` is the history before this game.
    SeriesGameEnd end_league_game(int total, const std::string& records, const std::string& summary,
                                  const std::vector<HistoryEntry>& earlier);
    // The achievements of a complete series, which ends it.
    void finish_league_series(long long average);

    // Several players (lane_game_turns.cpp).
    bool several() const { return states_.size() > 1; }
    void announce_players_game_start(const BowlingAlley& alley);
    std::string turn_sentence() const;
    // The next player with frames left takes the lane.
    void pass_turn();
    std::string standings_sentence() const;
    std::string ranking_sentence() const;
    std::string players_game_end_message(const std::string& unlock_sentence) const;
    void players_game_complete_key(Key key);
    void speak_card(int delta);

    // A shared game (lane_game_shared.cpp).
    // A start in the queue is the party's next game.
    using SharedEvent =
        std::variant<hall::SharedTurn, hall::SharedResult, hall::SharedForfeit, hall::SharedOver, hall::SharedStart>;
    // again: the party's next game on the lane, after one just played.
    void start_shared(const hall::SharedStart& start, int self, const std::string& lane_name, bool again);
    void queue_shared(SharedEvent event);
    // Plays out the queued word until a ball or the end is under way.
    void pump_shared();
    void play_turn(const hall::SharedTurn& turn);
    void play_result(const hall::SharedResult& result);
    void play_forfeit(const hall::SharedForfeit& forfeit);
    // A ball of the shared game has been heard to its end.
    void shared_ball_done(const RollInfo& result);
    // This player's own ball went unanswered past its grace.
    void shared_result_overdue();
    // Waiting for another player's ball, or for the server's next turn.
    void wait_for_others();
    std::optional<std::size_t> index_of_player(int player) const;
    void announce_shared_game_start();
    // True when the key was a shared game's own (Escape while others bowl).
    bool shared_key(Key key);
    // What the party on the lane can do after this shared game; empty when
    // not at such an end.
    std::string shared_party_after_game() const;

    LaneThrow throw_;
    // One state per player in bowling order (just one in a game alone);
    // state_ is the one whose turn it is.
    std::vector<std::unique_ptr<GameState>> states_;
    GameState* state_ = nullptr;
    std::vector<std::string> names_;
    std::size_t turn_ = 0;
    // The player whose frames were read last after a game of several; -1
    // before any.
    int card_index_ = -1;
    GameKind kind_ = GameKind::single;
    bool lane_wear_announced_ = false;
    // From the release until the ball reaches the pins.
    bool ball_rolling_ = false;
    int current_handicap_ = 0;
    bool league_active_ = false;
    std::optional<std::string> league_id_;
    const BowlingAlley* league_alley_ = nullptr;
    int league_game_index_ = 0;
    std::vector<int> league_scores_;

    HallLink* hall_link_ = nullptr;
    // A shared game: the players' numbers on the wire (index as names_), this
    // player's index, the lane's name, the word not yet played out, whether a
    // ball (or the end) is being played out, when this player's own ball
    // reaches the pins (monotonic seconds; set from the release until its
    // result), the players who left, and the server's final standings.
    std::vector<int> player_ids_;
    std::size_t owner_ = 0;
    std::string shared_lane_name_;
    std::deque<SharedEvent> shared_queue_;
    bool shared_busy_ = false;
    std::optional<double> own_ball_lands_;
    // Fires when the result of this player's own ball is overdue; cancelled
    // when it comes.
    Scheduler::TaskId own_result_timer_ = Scheduler::kNoTask;
    std::vector<bool> forfeited_;
    std::optional<hall::SharedOver> shared_final_;
    // The server has ended this shared game (its end may still be queued);
    // and this game is the party's next after one played on the lane.
    bool shared_ended_ = false;
    bool shared_again_ = false;
    // Achievements of this game said but not yet heard to their end.
    std::vector<std::string> owed_achievements_;
    // Counts the games started, so a wait of an earlier game does nothing.
    std::uint64_t games_started_ = 0;
};
