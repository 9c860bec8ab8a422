// The server's halls: where a newcomer goes, the list a client picks from,
// and what holds across halls (player numbers, one lane per player).

#include <algorithm>

#include "halls.h"

namespace hall {

// With no source given, one seeded from entropy is created and kept in own_rng_. Because own_rng_
// is declared before halls_, it is destroyed after every hall that draws from it.
Halls::Halls(HallPlan plan, RandomSource* rng) : plan_(std::move(plan)) {
    if (rng == nullptr) {
        own_rng_ = std::make_unique<SeededRandom>(SeededRandom::from_entropy());
        rng = own_rng_.get();
    }
    // A plan of zero halls still gets one hall, so front() and hall 1 always exist.
    halls_.reserve(std::max<std::size_t>(plan_.halls, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(plan_.halls, 1); ++i) {
        halls_.push_back(std::make_unique<HallState>(plan_.lanes, rng));
        halls_.back()->halls_ = this;
    }
}

Halls::~Halls() = default;

HallState* Halls::hall(int number) {
    // Hall numbers start at 1. With 8 halls, 0 and 9 give null, and 3 gives index 2.
    if (number < 1 || static_cast<std::size_t>(number) > halls_.size()) return nullptr;
    return halls_[static_cast<std::size_t>(number - 1)].get();
}

// Searches by address. A hall not owned here gives 0, and held(0) then counts no held seats.
int Halls::number_of(const HallState& hall) const {
    for (std::size_t i = 0; i < halls_.size(); ++i)
        if (halls_[i].get() == &hall) return static_cast<int>(i + 1);
    return 0;
}

std::string Halls::name(int number) { return "Salón " + std::to_string(number); }

std::string Halls::display_name(int number) const {
    return server_name_.empty() ? name(number) : server_name_ + ", " + name(number);
}

// Takes the lowest-numbered hall with room, so hall 1 fills before hall 2. Seats held for incoming
// players count as taken.
HallState* Halls::first_with_room() {
    for (auto& h : halls_)
        if (has_room(*h)) return h.get();
    return nullptr;
}

std::size_t Halls::player_count() const {
    std::size_t n = 0;
    for (const auto& h : halls_) n += h->player_count();
    return n;
}

void Halls::set_outbox(HallOutbox* outbox) {
    for (auto& h : halls_) h->set_outbox(outbox);
}

void Halls::tick(double now, const HallLimits& limits) {
    for (auto& h : halls_) h->tick(now, limits);
}

// Passes an empty server id, so no entry carries a "server" field.
std::string Halls::list_line() const { return to_line(MessageBuilder("halls").with("halls", list("")).message()); }

Message Halls::list(const std::string& server) const {
    Message out = Message::array();
    for (std::size_t i = 0; i < halls_.size(); ++i) {
        const HallState& h = *halls_[i];
        const int number = static_cast<int>(i + 1);
        Message entry = Message::object();
        entry["hall"] = number;
        entry["name"] = display_name(number);
        entry["players"] = h.player_count();
        entry["free_lanes"] = h.free_lane_count();
        // Uses has_room, so a hall can be listed as full even with free places when those places
        // are held.
        entry["full"] = !has_room(h);
        if (!server.empty()) entry["server"] = server;
        out.push_back(std::move(entry));
    }
    return out;
}

// If the player appears in several halls, the lowest-numbered hall's lane is returned.
std::optional<int> Halls::lane_of_player(std::string_view player) const {
    for (const auto& h : halls_)
        if (auto lane = h->lane_of_player(player)) return lane;
    return std::nullopt;
}

std::vector<int> lane_columns(int count) {
    // A count equal to the default hall's size gets DEFAULT_LANES itself. Any other count gets 10
    // + 5*i, so 3 lanes give 10, 15, 20.
    if (count == static_cast<int>(DEFAULT_LANES.size())) return DEFAULT_LANES;
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(10 + 5 * i);
    return out;
}

}  // namespace hall
