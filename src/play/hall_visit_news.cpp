// The hall visit's news of the others: this player's number, who is in the
// hall and where, their comings and goings and marks (said as chatter when
// the voice is free), and their footsteps heard where they walk.

#include <algorithm>
#include <cstdlib>

#include "play/frontend_text.h"
#include "play/hall_visit.h"

void HallVisit::on_you(int self) { self_ = self; }

void HallVisit::on_roster(const std::vector<hall::HallPlayer>& players) {
    others_.clear();
    for (const auto& player : players) {
        if (self_ && player.player == *self_) continue;
        others_[player.player] = Other{player.name, player.x, player.y, player.lane};
    }
}

void HallVisit::on_presence(const hall::PresenceEvent& event) {
    if (self_ && event.player == *self_) return;
    const std::string& name = event.name;
    std::string text;
    const std::string lane = event.lane ? "el carril " + lane_number(*event.lane) : std::string();
    if (event.event == "enter_hall") {
        Other other;
        other.name = name;
        others_[event.player] = other;
        text = name + " entra en el salón.";
    } else if (event.event == "leave_hall") {
        others_.erase(event.player);
        text = name + " sale del salón.";
    } else if (!event.lane) {
        return;  // the other events are of a lane
    } else if (event.event == "take_lane") {
        Other& other = others_[event.player];
        other.name = name;
        other.lane = event.lane;
        text = name + " ocupa " + lane + ".";
    } else if (event.event == "free_lane") {
        if (auto it = others_.find(event.player); it != others_.end()) it->second.lane.reset();
        text = name + " deja " + lane + ".";
    } else if (event.event == "strike") {
        text = "Strike de " + name + " en " + lane + ".";
    } else if (event.event == "spare") {
        text = "Spare de " + name + " en " + lane + ".";
    } else if (event.event == "game_over" && event.score) {
        text = name + " termina su partida en " + lane + " con " + points_text(*event.score) + ".";
    } else {
        return;
    }
    // Said when the voice is free, giving way to the game's own words.
    if (ctx.settings.hall_chatter) chatter_.add(text, HallChatter::kind_of(event.event));
}

void HallVisit::on_footstep(const hall::Footstep& step) {
    if (self_ && step.player == *self_) return;
    Other& other = others_[step.player];
    other.name = step.name;
    other.x = step.x;
    other.y = step.y;
    // Heard only while walking the hall: at the lane the throw's cues count.
    if (!in_hall() || !pos_) return;
    const int dx = step.x - pos_->first;
    const int dy = step.y - pos_->second;
    const int cells = std::max(std::abs(dx), std::abs(dy));
    if (cells > hall::FOOTSTEP_RANGE) return;
    // Panned by where the step is across the listener's ears (fully to one
    // side half the range away), softer the further it is. The player faces
    // north, towards the lanes (Up walks north, east is to the right), so a
    // step on a row further south is behind: it gets the muffled variant,
    // panned and attenuated by the same rules. One on the listener's own row
    // counts as in front.
    const double pan = std::clamp(dx / (hall::FOOTSTEP_RANGE / 2.0), -1.0, 1.0);
    const double gain = MP_OTHERS_STEP_GAIN * (1.0 - cells / (hall::FOOTSTEP_RANGE + 1.0));
    ctx.audio().play_footstep(pan, gain, dy < 0);
}
