#pragma once
// The hall's protocol logic without sockets: HallState is one hall, its lanes
// and who holds each; Halls holds the server's halls; HallSession turns the
// bytes one connection sends into the bytes to send back. The network layer
// (hall_server) only moves bytes, so everything a player can send is
// testable and fuzzable here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/random_source.h"
#include "hall/hall_protocol.h"
#include "hall_request.h"
#include "rules/game.h"

namespace hall {

using ConnectionId = std::uint64_t;  // 0 never names a connection

struct HallLimits {
    // Longest accepted request line, line feed excluded. Requests are a few
    // dozen bytes; a longer line is garbage or an attack.
    std::size_t max_line = 4096;
    // Request rate: a bucket of `line_burst` lines refilled at
    // `lines_per_second`. Past it the connection is cut off as a flood. An
    // infinite `lines_per_second` lifts the limit (load benchmarks only).
    double lines_per_second = 2000.0;
    double line_burst = 4000.0;
    // Bytes of replies a connection may leave unread before it is cut off.
    std::size_t max_output = 64 * 1024;
    // Longest nickname, in characters (code points), after sanitising.
    std::size_t max_name = 24;
    // Seconds a new connection may take to greet, and seconds a connection
    // may hold an unfinished line. Past either it is cut off, so sockets that
    // never say anything useful cannot keep the hall full. A greeted player
    // with no unfinished line may stay idle as long as it likes.
    double greet_timeout = 10.0;
    double line_timeout = 10.0;
    // Moves relayed as footsteps: a bucket of `move_burst` refilled at
    // `moves_per_second`; past it a move only updates the position.
    double moves_per_second = 10.0;
    double move_burst = 20.0;
    // Solo lane events relayed as presence; past the bucket they are dropped.
    double lane_events_per_second = 5.0;
    double lane_event_burst = 5.0;
    // Seconds a lane's holder has to answer a join request before it counts
    // as refused.
    double join_answer_timeout = 30.0;
    // Footsteps and presence news are dropped, not queued, for a player
    // leaving more than this many bytes unread (the network layer applies
    // it).
    std::size_t footstep_output = 16 * 1024;
    // Changes of hall: a bucket of `hall_change_burst` refilled at
    // `hall_changes_per_second`; past it enter_hall is refused, so that one
    // connection cannot make two halls hear it come and go in a loop.
    double hall_changes_per_second = 0.5;
    double hall_change_burst = 3.0;
};

// A token bucket: `burst` tokens refilled at `rate` a second, the first
// taken at the first call. An infinite rate never runs dry.
struct Bucket {
    double tokens = -1.0;  // below 0: not started
    double last = 0.0;
    bool take(double now, double rate, double burst);
};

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

// Players a hall takes by default, and halls a server runs.
inline constexpr std::size_t DEFAULT_HALL_PLAYERS = 60;
inline constexpr std::size_t DEFAULT_HALLS = 8;

struct HallPlan {
    std::size_t halls = 1;
    std::vector<int> lanes = DEFAULT_LANES;  // of each hall
    // Players a hall takes at most.
    std::size_t players = DEFAULT_HALL_PLAYERS;
};

// The halls of one server, numbered from 1, each a HallState with the same
// lanes; nothing of one reaches another. Player numbers are the server's, so
// a player who changes hall keeps its own.
class Halls {
public:
    // `rng` draws every shared game of every hall; null: one source seeded
    // from the system's entropy, owned here.
    explicit Halls(HallPlan plan = {}, RandomSource* rng = nullptr);
    ~Halls();
    Halls(const Halls&) = delete;
    Halls& operator=(const Halls&) = delete;

    std::size_t size() const { return halls_.size(); }
    // Hall `number` (from 1); null when there is none.
    HallState* hall(int number);
    HallState& front() { return *halls_.front(); }
    int number_of(const HallState& hall) const;
    static std::string name(int number);
    bool has_room(const HallState& hall) const { return hall.player_count() < plan_.players; }
    // The first hall with room for one more; null when every hall is full.
    HallState* first_with_room();
    std::size_t player_count() const;

    void set_outbox(HallOutbox* outbox);
    void tick(double now, const HallLimits& limits);
    // The `halls` answer as it stands now.
    std::string list_line() const;
    int next_number() { return next_number_++; }
    // The lane a player is on in any hall, on any connection.
    std::optional<int> lane_of_player(std::string_view player) const;

private:
    HallPlan plan_;
    std::unique_ptr<RandomSource> own_rng_;
    std::vector<std::unique_ptr<HallState>> halls_;
    int next_number_ = 1;
};

// Lane columns for a hall of `count` lanes: the six of the default hall for
// six, otherwise 10, 15, 20, ... five apart.
std::vector<int> lane_columns(int count);

// Makes a nickname safe to keep, show and log: invalid UTF-8, control and
// format characters (bidirectional overrides, zero-width marks) are dropped,
// other white space becomes one blank, the ends are trimmed and the length
// capped; an empty result becomes "Jugador".
std::string sanitize_name(std::string_view raw, std::size_t max_chars);

// Keeps a player id only if it looks like an id (letters, digits, '-', at
// most 64 of them); anything else becomes "?".
std::string sanitize_player_id(std::string_view raw);

class HallSession {
public:
    // `connected_at`: when the connection was accepted, in the seconds of the
    // monotonic clock that later calls pass as `now`.
    HallSession(Halls& halls, ConnectionId id, HallLimits limits = {}, double connected_at = 0.0);

    struct Result {
        std::string output;               // bytes to send, whole lines
        bool close = false;               // close once `output` is written
        std::vector<std::string> events;  // one log line per connection event
    };

    // Handles `bytes` received at `now` (seconds of a monotonic clock):
    // appends the replies to `out.output` and the events to `out.events`,
    // and sets `out.close` when the connection is to end.
    void feed(std::string_view bytes, double now, Result& out);
    Result feed(std::string_view bytes, double now) {
        Result out;
        feed(bytes, now, out);
        return out;
    }

    // When the connection is to be cut off unless it sends what it owes:
    // its greeting, or the rest of an unfinished line (the earlier of the
    // two). Nothing for a greeted player with no unfinished line, or once
    // the session has finished.
    std::optional<double> deadline() const;

    // Cuts the connection off if `now` has reached deadline(): the result
    // says why (one event), carries a parting error line and asks to close.
    // Otherwise an empty result.
    Result expire(double now);

    // The connection is gone: frees its lanes. Returns the freed lanes.
    std::vector<int> disconnected();

    ConnectionId id() const { return id_; }
    // The hall it is in; null before it has entered one, and once finished.
    HallState* hall() const { return hall_; }
    bool greeted() const { return greeted_; }
    const std::string& name() const { return name_; }
    bool finished() const { return finished_; }

private:
    void handle_line(std::string_view line, Result& out);
    void handle(const Request& request, Result& out);
    // Answers enter_hall.
    void change_hall(int number, Result& out);
    // Puts the player in `hall`, having left the one it was in.
    void enter(HallState& hall, Result& out);
    void reply(const Message& msg, Result& out);
    void error(std::string_view text, Result& out);
    void cut_off(std::string_view text, std::string event, Result& out);
    // Ends the session: it quits its hall. Returns the lanes it left free.
    std::vector<int> leave();
    // Leaves the hall it is in: its lane is given back and the others there
    // hear it has gone. Returns the lanes it left free.
    std::vector<int> quit_hall();

    Halls& halls_;
    HallState* hall_ = nullptr;
    ConnectionId id_;
    HallLimits limits_;
    LineFramer framer_;
    double tokens_;
    double last_refill_ = 0.0;
    bool clock_started_ = false;
    double connected_at_;
    double partial_since_ = 0.0;  // when the unfinished line's first byte came
    double now_ = 0.0;            // the time of the bytes being handled
    bool greeted_ = false;
    bool finished_ = false;
    std::string name_;
    std::string player_id_;
    int number_ = 0;  // the server's number for the player, once in a hall
    Bucket hall_changes_;
};

}  // namespace hall
