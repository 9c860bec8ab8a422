// One hall: its lanes and who holds each, who is in it and where they walk,
// presence news, parties on lanes and the head-to-head games the server
// referees. Every ball of a shared game is resolved here with the rules unit
// and the hall's own random source; a player only says how it bowled.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hall_state.h"
#include "halls.h"
#include "rules/game.h"

namespace hall {

// Lane numbers keep the order they were given, and lane_state_ holds one entry per lane at the
// same index; find_lane and every scan below rely on that pairing.
HallState::HallState(std::vector<int> lanes, RandomSource* rng)
    : lanes_(std::move(lanes)), lane_state_(lanes_.size()), welcome_line_(to_line(welcome())) {
    // With no random source given, the hall creates a seeded one from entropy and owns it. rng_
    // points at whichever source is used, so a source passed in must outlive the hall.
    if (rng == nullptr) {
        own_rng_ = std::make_unique<SeededRandom>(SeededRandom::from_entropy());
        rng = own_rng_.get();
    }
    rng_ = rng;
}

// The status line is rebuilt only after a lane turns free or occupied. Joining a party already on
// a lane changes neither, so join_answer leaves the cached line alone.
const std::string& HallState::status_line() {
    if (status_stale_) {
        status_line_ = to_line(status());
        status_stale_ = false;
    }
    return status_line_;
}

// This is a linear search over the lane numbers, mapped by index into lane_state_. A number this
// hall does not have gives null.
HallState::Lane* HallState::find_lane(int lane) {
    auto it = std::find(lanes_.begin(), lanes_.end(), lane);
    return it == lanes_.end() ? nullptr : &lane_state_[static_cast<std::size_t>(it - lanes_.begin())];
}

const HallState::Lane* HallState::find_lane(int lane) const {
    auto it = std::find(lanes_.begin(), lanes_.end(), lane);
    return it == lanes_.end() ? nullptr : &lane_state_[static_cast<std::size_t>(it - lanes_.begin())];
}

// The checks run in order. A connection already in the party is granted again, which makes
// repeated claims harmless, even for a member who is not the holder. A party held by someone else
// is busy. The connection may hold no other lane. The player id may hold no lane in any hall when
// halls_ is set, or in this hall only when it is not. That stops one player from taking two lanes
// from two connections.
HallState::Claim HallState::claim(ConnectionId who, std::string_view player_id, int lane) {
    Lane* l = find_lane(lane);
    if (l == nullptr) return Claim::no_such_lane;
    const bool on_it = std::any_of(l->party.begin(), l->party.end(), [&](const Member& m) { return m.connection == who; });
    if (on_it) return Claim::granted;
    if (!l->party.empty()) return Claim::busy;
    if (lane_of(who)) return Claim::holds_other;
    if (halls_ != nullptr ? halls_->lane_of_player(player_id) : lane_of_player(player_id))
        return Claim::player_holds_other;
    // The lane goes from free to occupied, so the cached status is marked stale. A claimer without
    // a Player record in this hall still gets the lane, but nobody hears the news.
    l->party.push_back(Member{who, std::string(player_id)});
    status_stale_ = true;
    set_lane(who, lane);
    if (Player* p = player(who)) {
        p->asked_lane.reset();  // a player with a lane of its own joins no other
        lane_news("take_lane", *p, lane);
    }
    return Claim::granted;
}

// Any member of the party can release the lane, not only its holder. An unknown lane, connection 0
// or a non-member gives false.
bool HallState::release(ConnectionId who, int lane) {
    Lane* l = find_lane(lane);
    if (l == nullptr || who == 0) return false;
    if (std::none_of(l->party.begin(), l->party.end(), [&](const Member& m) { return m.connection == who; }))
        return false;
    leave_party(lane, *l, who);
    return true;
}

// Only lanes left empty are reported. For example, a holder leaving a party of three leaves the
// lane to the other two, so that lane is not in `freed`.
std::vector<int> HallState::release_all(ConnectionId who) {
    std::vector<int> freed;
    if (who == 0) return freed;
    for (std::size_t i = 0; i < lanes_.size(); ++i) {
        auto& party = lane_state_[i].party;
        if (std::any_of(party.begin(), party.end(), [&](const Member& m) { return m.connection == who; })) {
            leave_party(lanes_[i], lane_state_[i], who);
            if (party.empty()) freed.push_back(lanes_[i]);
        }
    }
    return freed;
}

// Connection 0 never has a lane. A player in the hall is answered from its Player record.
// Otherwise the parties are scanned, which covers a connection that claimed a lane without
// entering the hall.
std::optional<int> HallState::lane_of(ConnectionId who) const {
    if (who == 0) return std::nullopt;
    if (const Player* p = player(who)) return p->lane;
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        for (const Member& m : lane_state_[i].party)
            if (m.connection == who) return lanes_[i];
    return std::nullopt;
}

// An empty player id never matches, so members without an id never block one another.
std::optional<int> HallState::lane_of_player(std::string_view player_id) const {
    if (player_id.empty()) return std::nullopt;
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        for (const Member& m : lane_state_[i].party)
            if (m.player == player_id) return lanes_[i];
    return std::nullopt;
}

std::size_t HallState::free_lane_count() const {
    return static_cast<std::size_t>(
        std::count_if(lane_state_.begin(), lane_state_.end(), [](const Lane& l) { return l.party.empty(); }));
}

// The holder is always the first member of the party. The result is 0 for a free lane or a number
// this hall does not have.
ConnectionId HallState::holder(int lane) const {
    const Lane* l = find_lane(lane);
    return l == nullptr || l->party.empty() ? 0 : l->party.front().connection;
}

std::vector<ConnectionId> HallState::party(int lane) const {
    std::vector<ConnectionId> out;
    if (const Lane* l = find_lane(lane))
        for (const Member& m : l->party) out.push_back(m.connection);
    return out;
}

Message HallState::welcome() const {
    Message list = Message::array();
    for (int lane : lanes_) list.push_back(lane);
    return MessageBuilder("welcome").with("lanes", std::move(list)).message();
}

// Keys are the lane numbers as strings, each mapped to "free" or "occupied" by whether its party
// is empty.
Message HallState::status() const {
    Message map = Message::object();
    for (std::size_t i = 0; i < lanes_.size(); ++i)
        map[std::to_string(lanes_[i])] = lane_state_[i].party.empty() ? "free" : "occupied";
    return MessageBuilder("status").with("lanes", std::move(map)).message();
}

HallState::~HallState() = default;

// An infinite rate means no limit, and no token is spent. A negative count marks a bucket never
// used: its first take fills it to `burst`. Later takes add the elapsed time times `rate`, capped
// at `burst`. A clock standing still or going back adds nothing. Example with rate 2 and burst 5:
// 0.5 tokens at time 10, then a take at 10.5 refills to 1.5 and spends one, leaving 0.5. A second
// take at 10.5 is refused.
bool Bucket::take(double now, double rate, double burst) {
    if (!std::isfinite(rate)) return true;
    if (tokens < 0.0) {
        tokens = burst;
        last = now;
    } else if (now > last) {
        tokens = std::min(burst, tokens + (now - last) * rate);
        last = now;
    }
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
}

// player_index_ maps a connection to its index in players_. Swap-removal in leave_hall moves
// entries, so a pointer from here must not be held across a player leaving.
HallState::Player* HallState::player(ConnectionId who) {
    auto it = player_index_.find(who);
    return it == player_index_.end() ? nullptr : &players_[it->second];
}

const HallState::Player* HallState::player(ConnectionId who) const {
    auto it = player_index_.find(who);
    return it == player_index_.end() ? nullptr : &players_[it->second];
}

// This scans every player and returns the first with that number, or null.
HallState::Player* HallState::player_numbered(int number) {
    for (auto& p : players_)
        if (p.number == number) return &p;
    return nullptr;
}

// A connection not in the hall gets 0.
int HallState::number_of(ConnectionId who) const {
    const Player* p = player(who);
    return p ? p->number : 0;
}

// This does nothing for a connection without a Player record, such as one that only claimed a
// lane.
void HallState::set_lane(ConnectionId who, std::optional<int> lane) {
    if (Player* p = player(who)) p->lane = lane;
}

// A finished game still sits on the lane until a new one begins or the party empties; it does not
// count as in progress.
bool HallState::game_in_progress(int lane) const {
    const Lane* l = find_lane(lane);
    return l != nullptr && l->game && !l->game->over;
}

// ---- sending ---------------------------------------------------------------

void HallState::send(ConnectionId to, const std::string& line, bool droppable) {
    // Connection 0 stands for nobody and is never sent to.
    if (to == 0) return;
    // Lines for the connection whose request is being served go straight into that request's
    // output, in order with its replies, and are never dropped. Other connections go through the
    // outbox. Without an outbox their lines are not delivered.
    if (to == serving_ && serving_out_ != nullptr) {
        serving_out_->append(line);
        return;
    }
    if (outbox_ != nullptr) outbox_->deliver(to, line, droppable);
}

// The sender and, when `except_lane` is set, every player on that lane are skipped. That lane's
// party hears the same news in its own form.
void HallState::broadcast(const std::string& line, ConnectionId except, std::optional<int> except_lane) {
    for (const Player& p : players_) {
        if (p.connection == except) continue;
        if (except_lane && p.lane == except_lane) continue;
        // News of the hall, like footsteps, is dropped rather than queued
        // for a player far behind in reading: a crowd walking in must not
        // bury (and so cut off) a player on a slow line.
        send(p.connection, line, /*droppable=*/true);
    }
}

void HallState::to_party(const Lane& lane, const std::string& line) {
    for (const Member& m : lane.party) send(m.connection, line);
}

// The player whose news it is never hears it; with `except_lane` set, neither does that lane's
// party.
void HallState::presence(const std::string& event, const Player& who, std::optional<int> lane,
                         std::optional<int> score, std::optional<int> except_lane) {
    broadcast(to_line(presence_message({event, who.number, who.name, lane, score})), who.connection, except_lane);
}

// The check uses the same `events` bucket as lane_event, so take and free news share one allowance
// with the lane events a holder sends.
void HallState::lane_news(const std::string& event, Player& who, int lane) {
    // Outside a request of its own (the player dropped or was cut off) the
    // news always goes: connections do not come and go at request rates.
    if (serving_ == who.connection && serving_limits_ != nullptr &&
        !who.events.take(serving_now_, serving_limits_->lane_events_per_second, serving_limits_->lane_event_burst))
        return;
    presence(event, who, lane, std::nullopt);
}

// A member without a Player record is listed as number 0 with an empty name. The holder is the
// first listed; an empty party leaves it unset.
LaneParty HallState::party_message(int lane_number, const Lane& lane) const {
    LaneParty out;
    out.lane = lane_number;
    for (const Member& m : lane.party) {
        const Player* p = player(m.connection);
        out.players.push_back({p ? p->number : 0, p ? p->name : std::string()});
    }
    if (!out.players.empty()) out.holder = out.players.front().player;
    return out;
}

// ---- entering, walking, leaving -------------------------------------------------

int HallState::enter_hall(ConnectionId who, std::string name, std::string player_id, int number) {
    // A connection entering again keeps its record, with the same name, id and number. It is sent
    // `you` and the roster once more, but the hall hears no news.
    Player* p = player(who);
    const bool fresh = p == nullptr;
    if (fresh) {
        player_index_.emplace(who, players_.size());
        players_.push_back(Player{});
        p = &players_.back();
        p->connection = who;
        // A positive number given by the caller is kept. Otherwise the hall's counter supplies the
        // next one.
        p->number = number > 0 ? number : next_number_++;
        p->name = std::move(name);
        // The name is serialized once here so every roster can paste it without escaping it again.
        p->name_json = serialize(Message(p->name));
        p->player_id = std::move(player_id);
    }
    send(who, to_line(you_message(p->number)));
    // Written by hand: a newcomer to a crowded hall is handed thousands of
    // entries, and everyone who walks in is. The tests hold it to
    // roster_message's form.
    std::string roster = "{\"type\": \"roster\", \"players\": [";
    roster.reserve(32 + players_.size() * 80);
    bool first = true;
    // 96 bytes hold the longest entry part: three ints of at most 11 characters each plus the
    // fixed text.
    char numbers[96];
    for (const Player& o : players_) {
        if (o.connection == who) continue;
        if (!first) roster += ", ";
        first = false;
        std::snprintf(numbers, sizeof numbers, "{\"player\": %d, \"name\": ", o.number);
        roster += numbers;
        roster += o.name_json;
        // A player without a lane is written with "lane": null.
        if (o.lane)
            std::snprintf(numbers, sizeof numbers, ", \"x\": %d, \"y\": %d, \"lane\": %d}", o.x, o.y, *o.lane);
        else
            std::snprintf(numbers, sizeof numbers, ", \"x\": %d, \"y\": %d, \"lane\": null}", o.x, o.y);
        roster += numbers;
    }
    roster += "]}\n";
    send(who, roster);
    // News goes out only for a fresh entry, so re-entering never announces a second arrival.
    if (fresh) presence("enter_hall", *player(who), std::nullopt, std::nullopt);
    return player(who)->number;
}

void HallState::leave_hall(ConnectionId who) {
    // Lanes are released while the Player record still exists, so leave_party can clear its lane
    // and announce free lanes under its number and name.
    release_all(who);
    auto it = player_index_.find(who);
    if (it == player_index_.end()) return;
    const std::size_t index = it->second;
    // The line is built before removal, since the number and name are gone afterwards.
    const std::string line = to_line(presence_message({"leave_hall", players_[index].number, players_[index].name,
                                                       std::nullopt, std::nullopt}));
    // Swap-remove keeps the list dense for the footstep scan.
    if (index + 1 != players_.size()) {
        // The last entry fills the hole, and its index entry is repointed before the leaver's key
        // is erased.
        players_[index] = std::move(players_.back());
        player_index_[players_[index].connection] = index;
    }
    players_.pop_back();
    player_index_.erase(who);
    broadcast(line, who);
}

// The position is stored even when the rate limit withholds the footstep, so later rosters and
// range checks see where the player is. Only players within FOOTSTEP_RANGE on both axes hear it: a
// square around the new spot.
void HallState::move(ConnectionId who, int x, int y, double now, const HallLimits& limits) {
    Player* p = player(who);
    if (p == nullptr) return;
    p->x = x;
    p->y = y;
    if (!p->moves.take(now, limits.moves_per_second, limits.move_burst)) return;
    const std::string line = to_line(footstep_message({p->number, p->name, x, y}));
    for (const Player& o : players_) {
        if (o.connection == who) continue;
        if (std::abs(o.x - x) > FOOTSTEP_RANGE || std::abs(o.y - y) > FOOTSTEP_RANGE) continue;
        send(o.connection, line, /*droppable=*/true);
    }
}

// Only the holder sends lane events, and none during a shared game, where the server announces the
// results itself.
void HallState::lane_event(ConnectionId who, int lane, const std::string& event, std::optional<int> score,
                           double now, const HallLimits& limits) {
    Player* p = player(who);
    if (p == nullptr || holder(lane) != who || game_in_progress(lane)) return;
    if (!p->events.take(now, limits.lane_events_per_second, limits.lane_event_burst)) return;
    presence(event, *p, lane, score);
}

// ---- parties -----------------------------------------------------------------

void HallState::refuse_asks(int lane, const char* reason) {
    // Every pending ask for the lane is cleared and refused with `reason`. The askers are then
    // free to ask elsewhere.
    const std::string line = to_line(join_refused_message({lane, reason}));
    for (Player& p : players_)
        if (p.asked_lane == lane) {
            p.asked_lane.reset();
            send(p.connection, line);
        }
}

// A player may have only one ask open and must hold no lane. A free or unknown lane gives
// "no_game", a running game "started", a party of MAX_PARTY "full". The ask goes to the holder
// alone, and asked_at starts the timeout that tick enforces.
void HallState::join_request(ConnectionId who, int lane, double now) {
    Player* asker = player(who);
    if (asker == nullptr) return;
    auto refuse = [&](const char* reason) { send(who, to_line(join_refused_message({lane, reason}))); };
    Lane* l = find_lane(lane);
    if (asker->lane || asker->asked_lane) return refuse("busy");
    if (l == nullptr || l->party.empty()) return refuse("no_game");
    if (l->game && !l->game->over) return refuse("started");
    if (l->party.size() >= static_cast<std::size_t>(MAX_PARTY)) return refuse("full");
    asker->asked_lane = lane;
    asker->asked_at = now;
    send(l->party.front().connection, to_line(join_asked_message({lane, asker->number, asker->name})));
}

// The text returned is an error for the answerer; null means the answer was handled. Refusals go
// to the asker. Only the holder may answer, and only an ask still open for this lane.
const char* HallState::join_answer(ConnectionId who, int lane, int number, bool accept) {
    Lane* l = find_lane(lane);
    if (l == nullptr || l->party.empty() || l->party.front().connection != who) return "Ese carril no es tuyo.";
    Player* asker = player_numbered(number);
    if (asker == nullptr || asker->asked_lane != lane) return "No hay ninguna petición de ese jugador.";
    // The ask is cleared before the checks, so every outcome ends it.
    asker->asked_lane.reset();
    auto refuse = [&](const char* reason) { send(asker->connection, to_line(join_refused_message({lane, reason}))); };
    if (!accept) {
        refuse("refused");
        return nullptr;
    }
    // The game and party size are checked again, since either may have changed after the ask was
    // made.
    if (l->game && !l->game->over) {
        refuse("started");
        return nullptr;
    }
    if (l->party.size() >= static_cast<std::size_t>(MAX_PARTY)) {
        refuse("full");
        return nullptr;
    }
    // The joiner is added directly rather than through claim. The lane was already occupied, so
    // there is no status change or take_lane news. The whole party, newcomer included, gets the
    // new list.
    l->party.push_back(Member{asker->connection, asker->player_id});
    asker->lane = lane;
    to_party(*l, to_line(lane_party_message(party_message(lane, *l))));
    return nullptr;
}

// An ask unanswered for join_answer_timeout seconds is refused to the asker as "refused"; the
// holder is not told. For example, an ask made at 10 with a timeout of 30 ends at time 40.
void HallState::tick(double now, const HallLimits& limits) {
    for (Player& p : players_) {
        if (!p.asked_lane || now < p.asked_at + limits.join_answer_timeout) continue;
        const int lane = *p.asked_lane;
        p.asked_lane.reset();
        send(p.connection, to_line(join_refused_message({lane, "refused"})));
    }
}

void HallState::leave_party(int lane_number, Lane& lane, ConnectionId who) {
    auto it = std::find_if(lane.party.begin(), lane.party.end(), [&](const Member& m) { return m.connection == who; });
    if (it == lane.party.end()) return;
    // Whether the leaver held the lane is taken before the erase, while it is still at the front.
    const bool was_holder = it == lane.party.begin();
    lane.party.erase(it);
    set_lane(who, std::nullopt);

    // Only a running game matters. A seat still playing is marked as forfeited, so next_turn skips
    // it from now on.
    SharedGame* game = lane.game && !lane.game->over ? lane.game.get() : nullptr;
    bool forfeit = false;
    if (game != nullptr) {
        if (auto seat = game->seat_of(who); seat && game->plays(*seat)) {
            game->seats[*seat].forfeit = true;
            forfeit = true;
        }
    }
    // The last member gone: the game is discarded, the lane becomes free, and pending asks are
    // refused with "no_game".
    if (lane.party.empty()) {
        lane.game.reset();
        status_stale_ = true;
        refuse_asks(lane_number, "no_game");
        if (Player* p = player(who)) lane_news("free_lane", *p, lane_number);
        return;
    }
    if (forfeit) {
        // The seat is still found after the erase, because seats belong to the game, not the
        // party, which is why `game` remains valid here.
        const auto seat = *game->seat_of(who);
        to_party(lane, to_line(shared_forfeit_message({lane_number, game->seats[seat].number, game->seats[seat].name})));
    }
    // Requests were put to the holder who left; the new one never heard them.
    if (was_holder) refuse_asks(lane_number, "refused");
    to_party(lane, to_line(lane_party_message(party_message(lane_number, lane))));
    // If it was the leaver's turn, that seat no longer plays, so the turn passes on, or the game
    // ends when nobody is left.
    if (game != nullptr && !game->plays(game->turn)) next_turn(lane_number, lane);
}

const char* HallState::shared_leave(ConnectionId who, int lane) {
    return release(who, lane) ? nullptr : "No juegas en ese carril.";
}

// ---- the shared game -----------------------------------------------------------

const char* HallState::shared_begin(ConnectionId who, int lane_number, const std::optional<std::string>& difficulty,
                                    const std::optional<std::string>& alley) {
    // Only the holder begins a game, never over a running one, and with at least two in the party.
    // A finished game is replaced.
    Lane* lane = find_lane(lane_number);
    if (lane == nullptr || lane->party.empty() || lane->party.front().connection != who) return "Ese carril no es tuyo.";
    if (lane->game && !lane->game->over) return "La partida ya ha empezado.";
    if (lane->party.size() < 2) return "Hacen falta al menos dos jugadores en el carril.";
    const DifficultyLevel& level = get_difficulty_by_id(difficulty);
    const BowlingAlley& where = get_alley_by_id(alley);
    auto game = std::make_unique<SharedGame>();
    // One draw of the lane condition; every player bowls on the same lane
    // and wears it with its own balls, as at home.
    game->games.emplace_back(*rng_, &where, false, &level);
    // Seats follow party order with the holder first, so seat 0 bowls first.
    for (const Member& m : lane->party) {
        const Player* p = player(m.connection);
        game->seats.push_back({m.connection, p ? p->number : 0, p ? p->name : std::string(), false});
    }
    while (game->games.size() < game->seats.size()) game->games.push_back(game->games.front());
    lane->game = std::move(game);
    // Nobody joins a running game, so open asks are refused.
    refuse_asks(lane_number, "started");

    SharedStart start;
    start.lane = lane_number;
    start.players = party_message(lane_number, *lane).players;
    start.difficulty = level.id;
    start.alley = where.id;
    start.condition = lane->game->games.front().lane_condition;
    to_party(*lane, to_line(shared_start_message(start)));
    // The first turn is always seat 0, frame 1.
    to_party(*lane, to_line(shared_turn_message({lane_number, lane->game->seats[0].number, 1})));
    return nullptr;
}

// A throw is accepted only from the seat whose turn it is. An unknown style or weight is refused
// without using the turn.
const char* HallState::shared_throw(ConnectionId who, int lane_number, const std::string& style_id,
                                    const std::string& weight_id, int aim, double power, double swing_error) {
    Lane* lane = find_lane(lane_number);
    if (lane == nullptr || !lane->game || lane->game->over) return "No hay partida en ese carril.";
    SharedGame& game = *lane->game;
    if (game.seats[game.turn].connection != who) return "No es tu turno.";
    auto style = std::find_if(BALL_STYLES.begin(), BALL_STYLES.end(), [&](const BallStyle& s) { return s.id == style_id; });
    auto weight =
        std::find_if(BALL_WEIGHTS.begin(), BALL_WEIGHTS.end(), [&](const BallWeight& w) { return w.id == weight_id; });
    if (style == BALL_STYLES.end() || weight == BALL_WEIGHTS.end()) return "Estilo o peso de bola desconocido.";

    const std::size_t seat = game.turn;
    GameState& state = game.games[seat];
    state.style = &*style;
    state.weight = &*weight;
    // The offset is reset before adjust_aim, so `aim` is absolute for each throw and does not add
    // to the last one.
    state.aim_offset = 0;
    state.adjust_aim(aim);
    const PinSet before = state.standing_pins;
    // Out-of-range input is clamped: a power of 1.7 bowls as 1, a swing error of -3 as -1.
    const RollInfo info = state.resolve_roll(std::clamp(power, 0.0, 1.0), std::clamp(swing_error, -1.0, 1.0));

    SharedResult result;
    result.lane = lane_number;
    result.player = game.seats[seat].number;
    result.frame = info.frame_number;
    // The rack is set afresh only when every standing pin fell.
    if (info.pins_count == info.pins_before) {
        result.knocked.assign(before.begin(), before.end());
    } else {
        // Otherwise the knocked pins are those standing before the ball and not after it.
        for (int pin : before)
            if (!info.standing_after.count(pin)) result.knocked.push_back(pin);
    }
    result.gutter = info.gutter;
    result.weak = info.weak;
    result.pan = info.pan;
    result.tier = info.tier;
    result.brooklyn = info.brooklyn;
    // The total is the bowling seat's own.
    result.total = state.score().total;
    result.frame_done = info.frame_done;
    result.game_over = info.game_over;
    to_party(*lane, to_line(shared_result_message(result)));

    // The rest of the hall hears what matters; the party heard the ball.
    if (const Player* p = player(who)) {
        // The rest of the hall hears only strikes, spares and the final score; the lane's party is
        // skipped.
        if (info.roll_label == "strike" || info.roll_label == "spare")
            presence(info.roll_label, *p, lane_number, std::nullopt, lane_number);
        if (info.game_over) presence("game_over", *p, lane_number, result.total, lane_number);
    }
    // The turn passes only when the frame is done, so a player bowls every ball of its frame.
    if (info.frame_done) next_turn(lane_number, *lane);
    return nullptr;
}

// The search starts at the seat after the current one, wraps around, and tries the current seat
// last. With three seats and turn 2, it tries 0, 1, then 2. When no seat plays, the game ends.
void HallState::next_turn(int lane_number, Lane& lane) {
    SharedGame& game = *lane.game;
    const std::size_t n = game.seats.size();
    for (std::size_t step = 1; step <= n; ++step) {
        const std::size_t next = (game.turn + step) % n;
        if (game.plays(next)) {
            game.turn = next;
            to_party(lane, to_line(shared_turn_message(
                               {lane_number, game.seats[next].number, game.games[next].frame_number})));
            return;
        }
    }
    finish_game(lane_number, lane);
}

// Marking the game over ends it, so later throws and forfeits leave it alone.
void HallState::finish_game(int lane_number, Lane& lane) {
    SharedGame& game = *lane.game;
    game.over = true;
    // Those who played to the end are ranked first; those who forfeited
    // after them, each group by its totals.
    std::vector<int> finished, forfeited;
    for (std::size_t i = 0; i < game.seats.size(); ++i)
        (game.seats[i].forfeit ? forfeited : finished).push_back(game.games[i].score().total);
    const std::vector<int> finished_places = competition_places(finished);
    const std::vector<int> forfeited_places = competition_places(forfeited);
    SharedOver over;
    over.lane = lane_number;
    std::size_t f = 0, q = 0;
    for (std::size_t i = 0; i < game.seats.size(); ++i) {
        const auto& seat = game.seats[i];
        // `f` and `q` walk the two place lists in seat order, matching the order the totals were
        // pushed. Forfeiters' places start after every finisher: with two finishers, the best
        // forfeiter is third.
        const int place = seat.forfeit ? static_cast<int>(finished.size()) + forfeited_places[q++] : finished_places[f++];
        over.players.push_back({seat.number, seat.name, game.games[i].score().total, place, seat.forfeit});
    }
    to_party(lane, to_line(shared_over_message(over)));
}

}  // namespace hall
