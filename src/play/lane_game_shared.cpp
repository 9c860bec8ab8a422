// A game shared by the party of a hall lane: its start, the server's turns,
// results, forfeits and end played out one ball at a time, and the keys a
// player has while the others bowl.

#include <algorithm>

#include "play/frontend_text.h"
#include "play/lane_game.h"

namespace {

// Another player's ball is heard rolling this long before it lands (ms): the
// time of a ball of middling power.
constexpr int OTHERS_BALL_TRAVEL_MS = 1800;

const BowlingAlley& alley_by_id(const std::string& id) {
    for (const auto& alley : BOWLING_ALLEYS)
        if (alley.id == id) return alley;
    return BOWLING_ALLEYS.front();
}

}  // namespace

void LaneGame::begin_shared(const hall::SharedStart& start, int self, const std::string& lane_name) {
    // The party's next game, started while the end of this one is still
    // being played out here, waits behind it.
    if (shared() && is_current() && shared_ended_) {
        shared_queue_.push_back(start);
        pump_shared();
        return;
    }
    shared_queue_.clear();
    shared_busy_ = false;
    start_shared(start, self, lane_name, false);
}

void LaneGame::start_shared(const hall::SharedStart& start, int self, const std::string& lane_name, bool again) {
    kind_ = GameKind::shared;
    league_active_ = false;
    names_.clear();
    player_ids_.clear();
    owner_ = 0;
    for (std::size_t i = 0; i < start.players.size(); ++i) {
        names_.push_back(start.players[i].name);
        player_ids_.push_back(start.players[i].player);
        if (start.players[i].player == self) owner_ = i;
    }
    if (names_.empty()) {
        // A start naming nobody still gives this player a lane to stand on.
        names_.push_back("");
        player_ids_.push_back(self);
    }
    shared_lane_name_ = lane_name;
    shared_again_ = again;
    shared_ended_ = false;
    own_ball_lands_.reset();
    ctx.scheduler().cancel(own_result_timer_);
    own_result_timer_ = Scheduler::kNoTask;
    forfeited_.assign(names_.size(), false);
    shared_final_.reset();
    current_handicap_ = 0;
    std::optional<LaneCondition> condition;
    const auto& conditions = LANE_CONDITIONS;
    if (std::find(conditions.begin(), conditions.end(), start.condition) != conditions.end())
        condition = start.condition;
    start_game(alley_by_id(start.alley), &get_difficulty_by_id(start.difficulty), condition);
}

void LaneGame::announce_shared_game_start() {
    if (shared_again_) {
        // The party heard the controls with its first game; this one waits
        // behind the end of the last rather than cut its ranking.
        ctx.speak("Comienza otra partida compartida del " + shared_lane_name_ + " en " + state_->alley->name +
                      ". Tiran en este orden: " + join_names(names_) + ". " + lane_sentence() + difficulty_sentence(),
                  false);
        return;
    }
    ctx.speak("Comienza la partida compartida del " + shared_lane_name_ + " en " + state_->alley->name +
              ", diez cuadros. Tiran en este orden: " + join_names(names_) + ". " + lane_sentence() +
              difficulty_sentence() +
              " El servidor del salón decide los pines de cada bola. Pulsa I para escuchar el estado y las "
              "posiciones, H para los controles, y Escape para abandonar la partida.");
}

std::optional<std::size_t> LaneGame::index_of_player(int player) const {
    const auto it = std::find(player_ids_.begin(), player_ids_.end(), player);
    if (it == player_ids_.end()) return std::nullopt;
    return static_cast<std::size_t>(it - player_ids_.begin());
}

void LaneGame::shared_turn(const hall::SharedTurn& turn) { queue_shared(turn); }
void LaneGame::shared_result(const hall::SharedResult& result) {
    // The answer to this player's own ball has come, however long it may
    // wait in the queue to be heard.
    if (shared() && own_ball_lands_ && result.player == player_ids_.at(owner_)) {
        ctx.scheduler().cancel(own_result_timer_);
        own_result_timer_ = Scheduler::kNoTask;
    }
    queue_shared(result);
}
void LaneGame::shared_forfeit(const hall::SharedForfeit& forfeit) { queue_shared(forfeit); }
void LaneGame::shared_over(const hall::SharedOver& over) {
    if (shared() && is_current() && throw_.phase() != Phase::game_complete) shared_ended_ = true;
    queue_shared(over);
}

void LaneGame::queue_shared(SharedEvent event) {
    // Word that reaches a game no longer shared (left, or over) is dropped.
    if (!shared() || !is_current() || throw_.phase() == Phase::game_complete) return;
    shared_queue_.push_back(std::move(event));
    pump_shared();
}

void LaneGame::pump_shared() {
    while (!shared_busy_ && !shared_queue_.empty() && shared()) {
        SharedEvent event = std::move(shared_queue_.front());
        shared_queue_.pop_front();
        if (const auto* start = std::get_if<hall::SharedStart>(&event)) {
            start_shared(*start, player_ids_.at(owner_), shared_lane_name_, true);
        } else if (throw_.phase() == Phase::game_complete) {
            continue;  // only the party's next game follows the end
        } else if (const auto* turn = std::get_if<hall::SharedTurn>(&event)) {
            play_turn(*turn);
        } else if (const auto* result = std::get_if<hall::SharedResult>(&event)) {
            play_result(*result);
        } else if (const auto* forfeit = std::get_if<hall::SharedForfeit>(&event)) {
            play_forfeit(*forfeit);
        } else if (const auto* over = std::get_if<hall::SharedOver>(&event)) {
            shared_final_ = *over;
            for (const auto& standing : over->players) {
                if (const auto index = index_of_player(standing.player); index && standing.forfeit)
                    forfeited_[*index] = true;
            }
            finish_game();
        }
    }
}

void LaneGame::play_turn(const hall::SharedTurn& turn) {
    const auto index = index_of_player(turn.player);
    if (!index || states_[*index]->game_over) return;
    turn_ = *index;
    state_ = states_[turn_].get();
    if (turn_ == owner_) {
        setup_frame();
        return;
    }
    throw_.set_phase(Phase::waiting_turn);
    stop_beacon();
    show_board();
    ctx.speak(turn_sentence(), false);
}

void LaneGame::play_result(const hall::SharedResult& result) {
    const auto index = index_of_player(result.player);
    if (!index || states_[*index]->game_over) return;
    turn_ = *index;
    state_ = states_[turn_].get();
    // The rules here apply the server's pins, so commentary and score are
    // those of a game alone; pan, tier and Brooklyn are the server's too.
    const PinSet knocked(result.knocked.begin(), result.knocked.end());
    RollInfo info = state_->_apply_roll(knocked, result.gutter, result.weak);
    info.pan = std::clamp(result.pan, -1.0, 1.0);
    info.tier = result.tier;
    info.brooklyn = result.brooklyn;
    info.style = state_->style;
    info.weight = state_->weight;
    shared_busy_ = true;
    ball_rolling_ = true;
    if (turn_ == owner_ && own_ball_lands_) {
        // This player's own ball has been rolling since the release.
        const double left = *own_ball_lands_ - ctx.now();
        own_ball_lands_.reset();
        throw_.schedule_step(std::max(0, static_cast<int>(left * 1000.0)), [this, info] { land_shot(info); });
        return;
    }
    own_ball_lands_.reset();
    throw_.set_phase(Phase::resolving);
    show_board();
    throw_.play_roll(0.0, 0.8, 1.0);
    throw_.schedule_step(OTHERS_BALL_TRAVEL_MS, [this, info] { land_shot(info); });
}

void LaneGame::shared_result_overdue() {
    own_result_timer_ = Scheduler::kNoTask;
    if (!shared() || !is_current() || !own_ball_lands_) return;
    own_ball_lands_.reset();
    ball_rolling_ = false;
    // Silences the roll; whatever the server says later finds no ball.
    throw_.abandon();
    stop_beacon();
    if (hall_link_) hall_link_->shared_unanswered();
}

void LaneGame::play_forfeit(const hall::SharedForfeit& forfeit) {
    const auto index = index_of_player(forfeit.player);
    if (!index || forfeited_[*index]) return;
    forfeited_[*index] = true;
    ctx.speak(names_[*index] + " abandona la partida. Los demás siguen jugando.", false);
}

void LaneGame::shared_ball_done(const RollInfo& result) {
    shared_busy_ = false;
    if (!result.frame_done && !result.game_over) {
        // The same player bowls again: the server sends no turn for it.
        if (turn_ == owner_) setup_frame();
        else wait_for_others();
    } else {
        wait_for_others();
    }
    pump_shared();
}

void LaneGame::wait_for_others() {
    throw_.set_phase(Phase::waiting_turn);
    stop_beacon();
    show_board();
}

bool LaneGame::shared_key(Key key) {
    // Escape leaves the shared game while others bowl too; during this
    // player's own charge and swing it does nothing, as in a game alone.
    const Phase phase = throw_.phase();
    if (key != Key::escape || phase == Phase::idle || phase == Phase::game_complete) return false;
    if (phase == Phase::charging || phase == Phase::timing || own_ball_lands_) return true;
    if (phase == Phase::resolving && turn_ == owner_) return true;
    leave_lane();
    return true;
}

std::string LaneGame::shared_party_after_game() const {
    if (!shared() || !hall_link_ || throw_.phase() != Phase::game_complete) return {};
    return hall_link_->party_after_game();
}
