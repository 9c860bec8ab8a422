// GameHost: the activities, the input gate, the key dispatch, the panel's
// values and the switch between activities.

#include "play/game_host.h"

#include "base/utf8.h"
#include "play/alley_select.h"
#include "play/calibration.h"
#include "play/hall_visit.h"
#include "play/lane_game.h"
#include "play/main_menu.h"
#include "play/options_menu.h"
#include "play/player_setup.h"
#include "play/practice.h"
#include "play/sound_school.h"
#include "records/settings.h"

const char* const GameHost::EMPTY_FIELD = "\u2014";

const char* const GameHost::PANEL_HINT =
    "Este panel es solo visual. Todo se juega por audio: usa el teclado, pulsa H o F1 para escuchar los controles.";

const std::vector<std::pair<std::string, std::string>>& GameHost::panel_fields() {
    static const std::vector<std::pair<std::string, std::string>> fields = {
        {"frame", "Cuadro"},
        {"roll", "Tirada"},
        {"pins", "Pines en pie"},
        {"score", "Puntaje"},
        {"handicap", "Puntaje con hándicap"},
        {"style", "Estilo de bola"},
        {"weight", "Peso de bola"},
        {"aim", "Puntería"},
        {"lane", "Pista"},
        {"phase", "Fase del lanzamiento"},
    };
    return fields;
}

GameHost::GameHost(HostServices services)
    : context_(std::make_unique<ActivityContext>(std::move(services), *this)),
      menu_(std::make_unique<MainMenu>(*context_)),
      alley_select_(std::make_unique<AlleySelect>(*context_)),
      player_setup_(std::make_unique<PlayerSetup>(*context_)),
      lane_game_(std::make_unique<LaneGame>(*context_)),
      practice_(std::make_unique<Practice>(*context_)),
      calibration_(std::make_unique<Calibration>(*context_)),
      sound_school_(std::make_unique<SoundSchool>(*context_)),
      hall_(std::make_unique<HallVisit>(*context_)),
      options_(std::make_unique<OptionsMenu>(*context_)),
      // The menu holds the keys from the start, though it only shows at boot.
      current_(menu_.get()) {
    for (const auto& field : panel_fields()) labels_.emplace_back(field.first, EMPTY_FIELD);
}

GameHost::~GameHost() = default;

void GameHost::start() {
    context_->scheduler().post([this] { boot(); });
}

void GameHost::boot() {
    if (load_timing_calibrated(context_->records)) {
        show_menu(true);
    } else {
        start_calibration(true);
    }
    context_->scheduler().call_later(500, [this] { input_ready_ = true; });
}

void GameHost::closing() {
    // Every activity hears it, not only the current one: a hall visit lives on
    // beneath the game on its lane and still owes the server its goodbye.
    for (Activity* activity : all_activities()) activity->host_closing();
}

// ------------------------------------------------------------------- keys

void GameHost::press(int key_id, Key key, InputStamp stamp) {
    if (!input_ready_) return;
    // Only for this dispatch: whatever runs later (timers, messages) is no press.
    struct Stamped {
        ActivityContext& ctx;
        ~Stamped() { ctx.input = InputStamp{}; }
    } stamped{*context_};
    context_->input = stamp;
    if (key == Key::control) {
        // Never handed on: every activity is silenced the same way, and no
        // activity answers it with speech of its own.
        context_->pacer.stop();
        return;
    }
    // R, comma and period are typed characters while a name is being typed.
    if (!current_->takes_text() && (key == Key::r || key == Key::comma || key == Key::period)) {
        // Held, they read once, in the hall too.
        if (keys_down_.count(key_id)) return;
        keys_down_.insert(key_id);
        message_log_key(key);
        return;
    }
    if (!current_->filters_keys()) {
        current_->key_down(key);
        return;
    }
    if (keys_down_.count(key_id)) return;
    keys_down_.insert(key_id);
    if (key == Key::f1) {
        context_->speak(current_->help_text());
        return;
    }
    current_->key_down(key);
}

void GameHost::release(int key_id) { keys_down_.erase(key_id); }

void GameHost::message_log_key(Key key) {
    MessageLog& log = context_->messages;
    if (key == Key::r) log.repeat_last();
    else if (key == Key::comma) log.older();
    else if (key == Key::period) log.newer();
}

void GameHost::type(char32_t code_point) {
    if (!input_ready_ || !current_->takes_text()) return;
    // Enter, Escape, Backspace and the other controls arrive as keys.
    if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0) || code_point > 0x10FFFF) return;
    std::string utf8;
    append_utf8(utf8, code_point);
    current_->text_typed(utf8);
}

// ------------------------------------------------------------------ panel

void GameHost::set_label(const std::string& key, const std::string& text) {
    for (auto& [field, value] : labels_) {
        if (field != key) continue;
        if (value == text) return;
        value = text;
        panel_changed();
        return;
    }
}

void GameHost::set_list_text(const std::string& text) {
    if (text == list_text_) return;
    list_text_ = text;
    panel_changed();
}

void GameHost::clear_list_text() { set_list_text({}); }

void GameHost::show_lane_board() { lane_game_->show_board(); }

std::string GameHost::label_text(const std::string& key) const {
    for (const auto& [field, value] : labels_) {
        if (field == key) return value;
    }
    return {};
}

// ------------------------------------------------------------- activities

Phase GameHost::phase() const { return current_->phase(); }

std::vector<Activity*> GameHost::all_activities() const {
    return {menu_.get(), alley_select_.get(), lane_game_.get(), practice_.get(),
            calibration_.get(), sound_school_.get(), hall_.get()};
}

void GameHost::make_current(Activity& activity) {
    if (current_ == &activity) return;
    current_->leave();
    current_ = &activity;
}

void GameHost::show_menu(bool intro) { menu_->show(intro); }
void GameHost::choose_alley(bool league) { alley_select_->begin(league); }
void GameHost::start_game(const BowlingAlley& alley, GameKind kind) { lane_game_->begin(alley, kind); }
void GameHost::set_up_players() { player_setup_->begin(); }
void GameHost::choose_alley_for_players(const std::vector<std::string>& names) {
    alley_select_->begin_players(names);
}
void GameHost::start_players_game(const BowlingAlley& alley, const std::vector<std::string>& names) {
    lane_game_->begin_players(alley, names);
}
void GameHost::show_practice() { practice_->show(); }
void GameHost::start_calibration(bool first_start) { calibration_->start(first_start); }
void GameHost::show_sound_school() { sound_school_->show(); }
void GameHost::show_options() { options_->show(); }
void GameHost::visit_hall() { hall_->begin(); }
void GameHost::return_to_hall() { hall_->lane_game_over(); }
