#pragma once
// One hall without sockets: its lanes and who holds each, the players in it
// and where they walk, presence news, parties and their shared games.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hall/hall_protocol.h"
#include "hall_limits.h"
#include "rules/game.h"
#include "base/random_source.h"

namespace hall {

class Halls;

// Where the hall's lines for other connections go: the network layer queues
// them for each player's socket; tests collect them.
class HallOutbox {
public:
    virtual ~HallOutbox() = default;
    // `line` is one whole line. `droppable` marks a footstep or presence
    // news, which may be dropped rather than queued for a player who leaves
    // much unread.
    virtual void deliver(ConnectionId to, std::string_view line, bool droppable) = 0;
};

// One hall: its lanes and who holds each, the players in it with their
// positions, the parties on lanes and their shared games. Every change that
// others must hear of is sent from here, to the players of this hall only.
class HallState {
public:
    // `rng` draws every shared game's lanes and balls; null: a source seeded
    // from the system's entropy, owned by the hall.
    explicit HallState(std::vector<int> lanes = DEFAULT_LANES, RandomSource* rng = nullptr);
    ~HallState();
    HallState(const HallState&) = delete;
    HallState& operator=(const HallState&) = delete;

    enum class Claim { granted, busy, holds_other, player_holds_other, no_such_lane };

    const std::vector<int>& lanes() const { return lanes_; }
    // A connection holds (or plays on) at most one lane, and so does a
    // player: a lane with another connection greeted with the same non-empty
    // `player` refuses the claim (player_holds_other). An empty `player`
    // matches nobody. Asking again for one's own lane is granted.
    Claim claim(ConnectionId who, std::string_view player, int lane);
    // Takes `who` off `lane` (as holder or party member); false if it is not
    // on it. A shared game in progress counts `who` as forfeit.
    bool release(ConnectionId who, int lane);
    // Takes `who` off whatever lane it is on; returns the lanes that it
    // left free (a lane its party plays on stays taken).
    std::vector<int> release_all(ConnectionId who);
    std::optional<int> lane_of(ConnectionId who) const;
    ConnectionId holder(int lane) const;  // 0 when free or unknown
    // The lane a player is on, on any connection.
    std::optional<int> lane_of_player(std::string_view player) const;
    // The party of a lane in turn order, holder first; empty when free.
    std::vector<ConnectionId> party(int lane) const;
    bool game_in_progress(int lane) const;

    Message welcome() const;
    Message status() const;
    // The same as whole wire lines; kept ready because every player asks
    // for them and they change only when a lane changes hands.
    const std::string& welcome_line() const { return welcome_line_; }
    const std::string& status_line();

    // ---- players in the hall ----------------------------------------------

    void set_outbox(HallOutbox* outbox) { outbox_ = outbox; }
    // Lines for `who` while it is being served go to `out` instead of the
    // outbox, after its own replies. Null `out` ends it. `now` and `limits`
    // are those of the requests being served (they bound the news a
    // player's lane changes make).
    void serve(ConnectionId who, std::string* out, double now = 0.0, const HallLimits* limits = nullptr) {
        serving_ = out ? who : 0;
        serving_out_ = out;
        serving_now_ = now;
        serving_limits_ = limits;
    }

    // A greeted connection enters the hall: it is told its number and who
    // else is there; the others hear it came in. Returns its number:
    // `number` when given (the server's, kept from hall to hall), otherwise
    // the next of this hall's own. Entering again repeats what it was told.
    int enter_hall(ConnectionId who, std::string name, std::string player_id, int number = 0);
    // The connection has gone (any way): its lane is left, its requests
    // dropped, and the others hear it left.
    void leave_hall(ConnectionId who);
    // The player's number; 0 when it has not greeted.
    int number_of(ConnectionId who) const;
    std::size_t player_count() const { return players_.size(); }
    std::size_t free_lane_count() const;

    // A step to (x, y), on the grid. Relayed as footsteps to the players
    // within range while the player's move bucket lasts.
    void move(ConnectionId who, int x, int y, double now, const HallLimits& limits);
    // A solo game's event on the lane `who` holds, relayed as presence;
    // ignored on a lane not held by `who`, with a shared game, or past the
    // bucket. `event`: strike, spare or game_over (with `score`).
    void lane_event(ConnectionId who, int lane, const std::string& event, std::optional<int> score, double now,
                    const HallLimits& limits);

    // Head-to-head. Each returns null on success or the error text for the
    // requester; refusals the protocol names are sent as join_refused.
    void join_request(ConnectionId who, int lane, double now);
    const char* join_answer(ConnectionId who, int lane, int player, bool accept);
    const char* shared_begin(ConnectionId who, int lane, const std::optional<std::string>& difficulty,
                             const std::optional<std::string>& alley);
    const char* shared_throw(ConnectionId who, int lane, const std::string& style, const std::string& weight,
                             int aim, double power, double swing_error);
    const char* shared_leave(ConnectionId who, int lane);

    // Refuses join requests their holder left unanswered past the limit.
    void tick(double now, const HallLimits& limits);

private:
    friend class Halls;

    struct Member {
        ConnectionId connection = 0;
        std::string player;  // the player id, "" when unknown
    };
    struct SharedGame {
        struct Seat {
            ConnectionId connection = 0;
            int number = 0;
            std::string name;
            bool forfeit = false;
        };
        std::vector<Seat> seats;       // turn order
        std::vector<GameState> games;  // parallel to seats; one lane condition for all
        std::size_t turn = 0;
        bool over = false;

        bool plays(std::size_t i) const { return !seats[i].forfeit && !games[i].game_over; }
        std::optional<std::size_t> seat_of(ConnectionId who) const {
            for (std::size_t i = 0; i < seats.size(); ++i)
                if (seats[i].connection == who) return i;
            return std::nullopt;
        }
    };
    struct Lane {
        std::vector<Member> party;  // turn order, holder first; empty: free
        std::unique_ptr<SharedGame> game;
    };
    struct Player {
        ConnectionId connection = 0;
        int number = 0;
        std::string name;
        std::string name_json;  // the name as a JSON string, quoted
        std::string player_id;  // "" when unknown
        int x = HALL_SPAWN_X;
        int y = HALL_SPAWN_Y;
        std::optional<int> lane;  // the lane it is on
        Bucket moves;
        Bucket events;
        std::optional<int> asked_lane;  // its pending join request
        double asked_at = 0.0;
    };

    Lane* find_lane(int lane);
    const Lane* find_lane(int lane) const;
    Player* player(ConnectionId who);
    const Player* player(ConnectionId who) const;
    Player* player_numbered(int number);
    void set_lane(ConnectionId who, std::optional<int> lane);

    void send(ConnectionId to, const std::string& line, bool droppable = false);
    // To every greeted player but `except` and those on `except_lane`.
    void broadcast(const std::string& line, ConnectionId except, std::optional<int> except_lane = std::nullopt);
    void to_party(const Lane& lane, const std::string& line);
    void presence(const std::string& event, const Player& who, std::optional<int> lane, std::optional<int> score,
                  std::optional<int> except_lane = std::nullopt);
    // take_lane or free_lane news of a request being served, within the
    // player's bucket of lane events: a player claiming and freeing lanes
    // in a loop must not make the server shout to the whole hall.
    void lane_news(const std::string& event, Player& who, int lane);
    LaneParty party_message(int lane_number, const Lane& lane) const;
    void refuse_asks(int lane, const char* reason);

    void leave_party(int lane_number, Lane& lane, ConnectionId who);
    void next_turn(int lane_number, Lane& lane);
    void finish_game(int lane_number, Lane& lane);

    std::vector<int> lanes_;
    std::vector<Lane> lane_state_;  // parallel to lanes_
    std::string welcome_line_;
    std::string status_line_;
    bool status_stale_ = true;

    std::unique_ptr<RandomSource> own_rng_;
    RandomSource* rng_;
    HallOutbox* outbox_ = nullptr;
    ConnectionId serving_ = 0;
    std::string* serving_out_ = nullptr;
    double serving_now_ = 0.0;
    const HallLimits* serving_limits_ = nullptr;
    std::vector<Player> players_;  // greeted, in order of arrival
    std::unordered_map<ConnectionId, std::size_t> player_index_;
    int next_number_ = 1;
    // The server's halls this one belongs to, if any: one player holds one
    // lane on the whole server.
    const Halls* halls_ = nullptr;
};

}  // namespace hall
