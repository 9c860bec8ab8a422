// A game of two to four players taking turns at one lane: its start, the
// turn order, the standings that key I adds, and its end with the ranking
// and each player's frames on request.

#include <algorithm>
#include <numeric>

#include "play/frontend_text.h"
#include "play/lane_game.h"

namespace {

// Places 1 to 3 get their own words. Any other value, including 0 or 5 and above, reads as
// "Cuarto".
const char* ordinal_place(int place) {
    switch (place) {
    case 1: return "Primer";
    case 2: return "Segundo";
    case 3: return "Tercer";
    default: return "Cuarto";
    }
}

}  // namespace

// Clearing hall_link_ makes shared_party_after_game return nothing for this kind of game.
void LaneGame::begin_players(const BowlingAlley& alley, const std::vector<std::string>& names) {
    kind_ = GameKind::players;
    owner_ = 0;
    hall_link_ = nullptr;
    league_active_ = false;
    names_ = names;
    start_game(alley);
}

void LaneGame::announce_players_game_start(const BowlingAlley& alley) {
    // The players share no handicap: none of them but the first has a
    // history, so the game is played scratch.
    current_handicap_ = 0;
    ctx.speak("Comienza una partida de " + std::to_string(names_.size()) + " jugadores en " + alley.name +
              ", diez cuadros. Tiran en este orden: " + join_names(names_) + ". " + lane_sentence() +
              difficulty_sentence() + bumpers_sentence() +
              " Pulsa I para escuchar el estado y las posiciones, H para los controles, y Escape para volver al "
              "menú principal.");
}

// A shared game tells apart this player's own turn from another's. A game at one lane always says
// "Llevas", addressing whoever holds the turn.
std::string LaneGame::turn_sentence() const {
    if (shared()) {
        const std::string frame = "Cuadro " + std::to_string(state_->frame_number) + ". ";
        const std::string total = std::to_string(state_->score().total) + ".";
        if (turn_ == owner_) return "Tu turno. " + frame + "Llevas " + total;
        return "Turno de " + names_.at(turn_) + ". " + frame + "Lleva " + total;
    }
    return "Turno de " + names_.at(turn_) + ". Cuadro " + std::to_string(state_->frame_number) + ". Llevas " +
           std::to_string(state_->score().total) + ".";
}

// Scans forward from the next player and wraps around, skipping finished games. With three players
// and turn_ at 2 it tries 0, then 1, then 2, so the current player is tried last. If every game is
// over, turn_ and state_ stay as they were.
void LaneGame::pass_turn() {
    for (std::size_t step = 1; step <= states_.size(); ++step) {
        const std::size_t next = (turn_ + step) % states_.size();
        if (!states_[next]->game_over) {
            turn_ = next;
            state_ = states_[next].get();
            return;
        }
    }
}

std::string LaneGame::standings_sentence() const {
    std::vector<std::size_t> order(states_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<int> totals;
    for (const auto& state : states_) totals.push_back(state->score().total);
    // The stable sort by descending total keeps players with equal totals in their throwing order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return totals[a] > totals[b]; });

    std::vector<std::string> parts;
    std::vector<std::string> leaders;
    for (std::size_t i : order) {
        parts.push_back(names_[i] + ", " + points_text(totals[i]));
        // A leader is anyone whose total equals the top total after sorting.
        if (totals[i] == totals[order.front()]) leaders.push_back(names_[i]);
    }
    std::string text = "Posiciones: " + join_texts(parts, "; ") + ".";
    // When every player shares the top total the text says all are tied; otherwise it names the
    // joint leaders or the single leader.
    if (leaders.size() == states_.size()) text += " Van todos empatados.";
    else if (leaders.size() > 1) text += " Van empatados en cabeza " + join_names(leaders) + ".";
    else text += " Va ganando " + leaders.front() + ".";
    return text;
}

std::string LaneGame::ranking_sentence() const {
    std::vector<int> totals;
    for (const auto& state : states_) totals.push_back(state->score().total);
    std::vector<int> places = competition_places(totals);
    // A shared game ends with the server's totals and places, and names who
    // left; those are not ranked.
    std::vector<bool> out(states_.size(), false);
    // The server's totals, places and forfeits override the locally scored ones for each player it
    // names. Ids it sends that are not in this game are skipped.
    if (shared_final_) {
        for (const auto& standing : shared_final_->players) {
            const auto i = index_of_player(standing.player);
            if (!i) continue;
            totals[*i] = standing.total;
            places[*i] = standing.place;
            out[*i] = standing.forfeit;
        }
    }

    std::vector<std::string> winners;
    for (std::size_t i = 0; i < places.size(); ++i)
        if (places[i] == 1 && !out[i]) winners.push_back(names_[i]);
    std::string text;
    if (winners.size() == 1) text = "¡Gana " + winners.front() + "!";
    else if (winners.size() > 1) text = "¡Empate en el primer puesto entre " + join_names(winners) + "!";
    // Each place number is tried in turn. When two players share place 1 and the next is place 3,
    // place 2 finds nobody.
    for (int place = 1; place <= static_cast<int>(places.size()); ++place) {
        std::vector<std::string> here;
        int total = 0;
        for (std::size_t i = 0; i < places.size(); ++i) {
            if (places[i] != place || out[i]) continue;
            here.push_back(names_[i]);
            // Players at one place share a total, so keeping the last one seen is enough.
            total = totals[i];
        }
        if (here.empty()) continue;  // the places that a tie above skipped
        text += std::string(" ") + ordinal_place(place) + " puesto";
        if (here.size() == 1) text += ": " + here.front() + ", con " + points_text(total) + ".";
        else text += ", empatados: " + join_names(here) + ", con " + points_text(total) + " cada uno.";
    }
    std::vector<std::string> left;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i]) left.push_back(names_[i]);
    if (left.size() == 1) text += " Abandonó " + left.front() + ".";
    else if (left.size() > 1) text += " Abandonaron " + join_names(left) + ".";
    // With no winner sentence, for example when every player left, the text would start with the
    // space of its first place, which is removed here.
    if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

const std::string SHARED_GAME_CARD_KEYS =
    "Flecha arriba y flecha abajo leen los cuadros de cada jugador, e I repite la clasificación.";
const std::string PLAYERS_GAME_END_KEYS =
    SHARED_GAME_CARD_KEYS + " Pulsa cualquier otra tecla para volver al menú principal.";
const std::string SHARED_GAME_END_KEYS =
    SHARED_GAME_CARD_KEYS + " Pulsa cualquier otra tecla para volver al salón multijugador.";

std::string LaneGame::players_game_end_message(const std::string& unlock_sentence) const {
    return "Partida terminada en " + state_->alley->name + ". " + ranking_sentence() + unlock_sentence;
}

void LaneGame::players_game_complete_key(Key key) {
    if (key == Key::up) speak_card(-1);
    else if (key == Key::down) speak_card(1);
    else if (key == Key::i) ctx.speak(ranking_sentence());
    else if (const std::string party = shared_party_after_game(); !party.empty() && key != Key::escape)
        ctx.speak(party);  // with a party waiting only Escape leaves
    else game_complete_key();
}

void LaneGame::speak_card(int delta) {
    const int n = static_cast<int>(states_.size());
    // card_index_ below 0 means no card has been read yet, so the first down gives the first card
    // and the first up gives the last. After that it wraps both ways. Example: n = 3, index 0,
    // delta -1 gives ((-1 % 3) + 3) % 3 = 2.
    card_index_ = card_index_ < 0 ? (delta > 0 ? 0 : n - 1) : ((card_index_ + delta) % n + n) % n;
    const GameState& state = *states_[static_cast<std::size_t>(card_index_)];
    ctx.speak(names_[static_cast<std::size_t>(card_index_)] + ": " + points_text(state.score().total) + ". " +
              frames_summary(state) + ".");
}
