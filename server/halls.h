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

}  // namespace hall
