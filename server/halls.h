#pragma once
// The server's halls: where a newcomer goes, the list a client picks from,
// and what holds across halls (player numbers, one lane per player).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hall_state.h"

namespace hall {

// Players a hall takes by default, and halls a server runs.
inline constexpr std::size_t DEFAULT_HALL_PLAYERS = 60;
inline constexpr std::size_t DEFAULT_HALLS = 8;

struct HallPlan {
    std::size_t halls = 1;
    std::vector<int> lanes = DEFAULT_LANES;  // of each hall
    // Players a hall takes at most.
    std::size_t players = DEFAULT_HALL_PLAYERS;
};

// What a session asks of the fleet the server belongs to; the server
// implements it (alone, it answers as a fleet of one). Answers to the two
// slow questions come back later on the loop's thread, through
// HallSession::moved_elsewhere and HallSession::ticket_checked.
class FleetLink {
public:
    virtual ~FleetLink() = default;
    virtual const std::string& server_id() const = 0;
    // The `halls` answer with every hall of the fleet, this server's first.
    virtual std::string fleet_list_line() = 0;
    // Holds a seat for connection `who` in `hall` of `server`.
    virtual void reserve(ConnectionId who, const std::string& server, int hall) = 0;
    // Uses up `ticket`, a seat held on this server.
    virtual void redeem(ConnectionId who, const std::string& ticket) = 0;
    // A connection greeted, and one greeted that has gone.
    virtual void joined(ConnectionId who, const std::string& player_id) = 0;
    virtual void left(ConnectionId who, const std::string& player_id) = 0;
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
    const HallState* hall(int number) const { return const_cast<Halls*>(this)->hall(number); }
    HallState& front() { return *halls_.front(); }
    int number_of(const HallState& hall) const;
    static std::string name(int number);
    // The name players hear: "Salón 2", or "Madrid, Salón 2" on a server
    // named "Madrid".
    std::string display_name(int number) const;
    void set_server_name(std::string name) { server_name_ = std::move(name); }
    // Room for one more, counting the seats held for players on their way
    // from other servers.
    bool has_room(const HallState& hall) const {
        return hall.player_count() + held(number_of(hall)) < plan_.players;
    }
    // Room for a player whose seat was held: its own seat is among them.
    bool has_room_for_holder(const HallState& hall) const { return hall.player_count() < plan_.players; }
    std::size_t capacity() const { return plan_.players; }
    // Seats held in each hall (hall 1 first), as the directory last said.
    void set_held(std::vector<int> held) { held_ = std::move(held); }
    std::size_t held(int number) const {
        return number >= 1 && static_cast<std::size_t>(number) <= held_.size()
                   ? static_cast<std::size_t>(held_[static_cast<std::size_t>(number - 1)])
                   : 0;
    }
    // A held seat has been taken by its holder.
    void seat_taken(int number) {
        if (held(number) > 0) --held_[static_cast<std::size_t>(number - 1)];
    }
    // A draining server starts no more shared games.
    bool closing() const { return closing_; }
    void set_closing(bool closing) { closing_ = closing; }
    FleetLink* fleet() const { return fleet_; }
    void set_fleet(FleetLink* fleet) { fleet_ = fleet; }
    // The first hall with room for one more; null when every hall is full.
    HallState* first_with_room();
    std::size_t player_count() const;

    void set_outbox(HallOutbox* outbox);
    void tick(double now, const HallLimits& limits);
    // The `halls` answer as it stands now.
    std::string list_line() const;
    // This server's halls as the `halls` answer lists them; `server`: the
    // id each entry names, empty for none.
    Message list(const std::string& server) const;
    int next_number() { return next_number_++; }
    // The lane a player is on in any hall, on any connection.
    std::optional<int> lane_of_player(std::string_view player) const;

private:
    HallPlan plan_;
    std::unique_ptr<RandomSource> own_rng_;
    std::vector<std::unique_ptr<HallState>> halls_;
    int next_number_ = 1;
    std::string server_name_;
    std::vector<int> held_;
    FleetLink* fleet_ = nullptr;
    bool closing_ = false;
};

// Lane columns for a hall of `count` lanes: the six of the default hall for
// six, otherwise 10, 15, 20, ... five apart.
std::vector<int> lane_columns(int count);

}  // namespace hall
