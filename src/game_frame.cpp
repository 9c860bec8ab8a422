// GameFrame: construction, the label panel, boot, the input gate, the key
// dispatch, the label refreshers, the line picker, activation and close.

#include "game_frame.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "achievements.h"
#include "hall_client.h"
#include "settings.h"

// Spanish names for the phase strings, shown in the "phase" label; phase_display_name shows any
// phase missing from this table as its raw string.
const std::map<std::string, std::string> PHASE_NAMES = {
    {"menu", "Menú principal"},
    {"alleyselect", "Eligiendo bolera"},
    {"soundschool", "Aprendiendo los sonidos"},
    {"idle", "Listo para tirar"},
    {"charging", "Cargando potencia"},
    {"timing", "Sincronizando el lanzamiento"},
    {"resolving", "Bola en la pista"},
    {"frameComplete", "Cuadro completado"},
    {"gameComplete", "Partida terminada"},
    {"calibrating", "Calibrando sincronización"},
    {"calibrationComplete", "Calibración terminada"},
    {"mp_walking", "Caminando hacia el salón multijugador"},
    {"mp_hall", "En el salón multijugador"},
};

// Spoken in full by F1 in every phase that gets past the repeat filter in on_key_down, and by H in
// the menu, in calibration and in the play phases.
const char* const CONTROLS_TEXT =
    "Controles durante una tirada: C cambia el estilo de bola. P cambia el peso de la bola: más libras pegan "
    "más fuerte pero cuestan más de controlar. Flecha izquierda y flecha derecha ajustan la puntería, cinco "
    "grados por pulsación. Cero deja la puntería recta hacia el objetivo. El lanzamiento se hace en tres "
    "toques de espacio. Primer toque: empieza a sonar un tono que sube y baja repitiendo, esa es la potencia. "
    "Segundo toque: la fijas donde esté en ese momento, cuanto más arriba la tomes, más fuerte sale la bola. "
    "Tercer toque: durante el tictac que se mueve de lado a lado, sueltas en el instante justo, cuanto más "
    "centrado, más recta sale. I repite el estado actual de la tirada. M silencia o activa el ambiente. H o F1 "
    "repiten estos controles. Escape vuelve al menú principal. Mientras estás listo para tirar se escucha un "
    "pulso: su lado indica hacia dónde conviene corregir la puntería, y se acelera cuando los pines que quedan "
    "están más separados y es más difícil acertarles.";

namespace {

// Panel fields in display order: key, caption.
const std::vector<std::pair<std::string, std::string>> PANEL_FIELDS = {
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

// Placeholder for fields with no value: every value label starts with it, and the hall and
// practice views put it back in the fields they do not use.
const char* const EM_DASH = "\u2014";

}  // namespace

// std::nearbyint follows the current floating-point rounding mode, so ties go to even only while
// that mode is left at its default: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2.
long long round_half_even(double value) {
    return static_cast<long long>(std::nearbyint(value));  // default FE_TONEAREST: ties to even
}

// Worked through: "éXITO" becomes "Éxito", since the first pair C3 A9 loses 0x20 from its second
// byte (C3 89) and the later ASCII letters are lowered.
std::string capitalize_text(const std::string& text) {
    // ASCII and the Latin-1 letters of Spanish (two-byte UTF-8 sequences
    // starting with 0xC3) are the only case pairs the game's texts use.
    std::string out;
    out.reserve(text.size());
    bool first = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Case changes by moving the second byte 0x20 up or down, skipping the multiplication and
        // division signs, which have no case; a 0xC3 that is the very last byte is copied as is by
        // the final branch.
        if (c == 0xC3 && i + 1 < text.size()) {
            auto d = static_cast<unsigned char>(text[i + 1]);
            if (first && d >= 0xA0 && d <= 0xBE && d != 0xB7) d = static_cast<unsigned char>(d - 0x20);
            else if (!first && d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
            out.push_back(static_cast<char>(c));
            out.push_back(static_cast<char>(d));
            ++i;
        } else if (c < 0x80) {
            // Any ASCII character uses up the first position, so with a space, digit or quote in
            // front, " hola" stays " hola".
            out.push_back(static_cast<char>(first ? std::toupper(c) : std::tolower(c)));
        } else {
            out.push_back(static_cast<char>(c));
            // Continuation bytes of other sequences are copied untouched.
            if ((c & 0xC0) == 0x80) continue;
            first = false;
            continue;
        }
        first = false;
    }
    return out;
}

// Practice starts from the first ball style, the second weight and the first target; achievements,
// bumpers and timing bias are read from the data directory during construction.
GameFrame::GameFrame(FrameServices services_in)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Ecopista"), wxDefaultPosition, wxSize(480, 460)),
      services(std::move(services_in)),
      audio(services.audio),
      speech(services.speech),
      state(std::make_unique<GameState>(services.rng)),
      practice_style(&BALL_STYLES.at(0)),
      practice_weight(&BALL_WEIGHTS.at(1)),
      practice_target(&PRACTICE_TARGETS.at(0)),
      unlocked_achievements(load_unlocked(services.data_dir)),
      bumpers_enabled(load_bumpers(services.data_dir)),
      timing_bias(load_timing_bias(services.data_dir)),
      mp_lanes(MP_LANES.begin(), MP_LANES.end()) {
    _build_panel();
    panel->Bind(wxEVT_KEY_DOWN, &GameFrame::_on_key_down_event, this);
    panel->Bind(wxEVT_KEY_UP, &GameFrame::_on_key_up_event, this);
    Bind(wxEVT_ACTIVATE, &GameFrame::_on_activate, this);
    Bind(wxEVT_CLOSE_WINDOW, &GameFrame::_on_close, this);
    Show();
    panel->SetFocus();
    // Posted instead of called, so boot runs from the event loop once the constructor has returned
    // and the frame is shown.
    services.scheduler.post([this] { boot(); });
}

GameFrame::~GameFrame() = default;

void GameFrame::_build_panel() {
    // wxWANTS_CHARS makes arrows, Enter and Tab reach the key handlers as key events instead of
    // moving between controls.
    panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxTAB_TRAVERSAL);
    auto* box = new wxBoxSizer(wxVERTICAL);

    auto* title = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8("Ecopista"));
    title->SetFont(wxFont(16, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    box->Add(title, 0, wxALL, 10);

    menu_label = new wxStaticText(panel, wxID_ANY, wxEmptyString);
    box->Add(menu_label, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);

    // One row per panel field and two columns, caption then value, with 4 pixels between rows and
    // 12 between columns.
    auto* grid = new wxFlexGridSizer(static_cast<int>(PANEL_FIELDS.size()), 2, 4, 12);
    for (const auto& [key, caption] : PANEL_FIELDS) {
        grid->Add(new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(caption + ":")));
        auto* value = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(EM_DASH));
        grid->Add(value);
        labels[key] = value;
    }
    box->Add(grid, 0, wxALL, 10);

    auto* hint = new wxStaticText(
        panel, wxID_ANY,
        wxString::FromUTF8("Este panel es solo visual. Todo se juega por audio: usa el teclado, presiona H o F1 "
                           "para escuchar los controles."));
    hint->Wrap(440);
    box->Add(hint, 0, wxALL, 10);

    panel->SetSizer(box);
}

void GameFrame::boot() {
    // With no saved calibration the player goes straight to calibration; otherwise to the main
    // menu.
    if (load_timing_calibrated(services.data_dir)) {
        show_menu(true);
    } else {
        start_calibration(true);
    }
    // Until this runs input_ready stays false, so on_key_down drops every key pressed in the first
    // 500 ms after boot; the task id is not kept, so nothing cancels it.
    services.scheduler.call_later(500, [this] { _enable_input(); });
}

void GameFrame::_enable_input() { input_ready = true; }

void GameFrame::speak(const std::string& text, bool interrupt) { speech.speak(text, interrupt); }

void GameFrame::close_window() { Close(); }

// ------------------------------------------------------------------- keys

void GameFrame::_on_key_down_event(wxKeyEvent& event) { on_key_down(event.GetKeyCode()); }
void GameFrame::_on_key_up_event(wxKeyEvent& event) { on_key_up(event.GetKeyCode()); }

void GameFrame::_on_activate(wxActivateEvent& event) {
    // Reactivation gives the focus back to the panel, where the key handlers are bound.
    if (event.GetActive() && panel) panel->SetFocus();
    event.Skip();
}

void GameFrame::_on_close(wxCloseEvent& event) {
    stop_beacon();
    // A hall visit ends with its goodbye, as at the door: the lane in play is
    // given back first. The program waits briefly for these to be written.
    if (mp_client) {
        if (mp_active && mp_current_lane) mp_client->send(hall::leave_lane_message(*mp_current_lane));
        mp_client->send(hall::bye_message());
        mp_client->close();
        mp_client.reset();
    }
    // Skipping hands the event on to the default close handling, which destroys the frame.
    event.Skip();
}

bool GameFrame::in_play_phase() const {
    // The five phases of a roll; keys in them go to _play_block_key, and keys in every other phase
    // go to _dispatch_phase_key.
    return phase == "idle" || phase == "charging" || phase == "timing" || phase == "resolving" ||
           phase == "frameComplete";
}

void GameFrame::on_key_down(int key_code) {
    if (!input_ready) return;
    // The hall gets its keys before the repeat filter, so a key held there arrives again on every
    // auto-repeat, and F1 is left to the hall's own handler.
    if (phase == "mp_hall") {
        _mp_hall_key_down(key_code);
        return;
    }
    // Elsewhere a held key acts once: its auto-repeat presses find it in keys_down and are dropped
    // until on_key_up removes it.
    if (keys_down.count(key_code)) return;
    keys_down.insert(key_code);
    if (key_code == WXK_F1) {
        speak(CONTROLS_TEXT);
        return;
    }
    if (in_play_phase()) {
        _play_block_key(key_code);
    } else {
        _dispatch_phase_key(key_code);
    }
}

// A release that never reaches the panel leaves the key in keys_down, so its next press is dropped
// and only the release after it clears the entry.
void GameFrame::on_key_up(int key_code) { keys_down.erase(key_code); }

namespace {
bool is_enter(int key_code) { return key_code == WXK_RETURN || key_code == WXK_NUMPAD_ENTER; }
}  // namespace

void GameFrame::_dispatch_phase_key(int key_code) {
    if (phase == "mp_walking") {
        if (key_code == WXK_ESCAPE) _mp_cancel_walk();
        else if (key_code == 'H') speak("Caminando hacia el salón multijugador y conectando al servidor...");
    } else if (phase == "gameComplete") {
        // Any key leaves this screen, as any key also leaves the calibration-complete one below.
        _game_complete_key();
    } else if (phase == "calibrationComplete") {
        show_menu(true);
    } else if (phase == "calibrating") {
        if (key_code == WXK_ESCAPE) cancel_calibration();
        else if (key_code == WXK_SPACE) {
            // Space alternates: with no attempt running it starts one, and during an attempt it
            // records a tap.
            if (calib_running) _calib_tap();
            else _calib_start_attempt();
        } else if (key_code == 'H') speak(CONTROLS_TEXT);
    } else if (phase == "menu") {
        if (key_code == WXK_UP) menu_move(-1);
        else if (key_code == WXK_DOWN) menu_move(1);
        else if (is_enter(key_code) || key_code == WXK_SPACE) menu_activate();
        else if (key_code == 'H') speak(CONTROLS_TEXT);
    } else if (phase == "soundschool") {
        if (key_code == WXK_UP) soundschool_move(-1);
        else if (key_code == WXK_DOWN) soundschool_move(1);
        else if (is_enter(key_code) || key_code == WXK_SPACE) soundschool_replay();
        else if (key_code == WXK_ESCAPE || key_code == WXK_BACK) return_to_menu();
    } else if (phase == "alleyselect") {
        if (key_code == WXK_UP) alley_select_move(-1);
        else if (key_code == WXK_DOWN) alley_select_move(1);
        else if (is_enter(key_code) || key_code == WXK_SPACE) alley_select_confirm();
        else if (key_code == WXK_ESCAPE) return_to_menu();
    }
}

void GameFrame::_play_block_key(int key_code) {
    switch (key_code) {
    case 'H':
        speak(CONTROLS_TEXT);
        return;
    case 'M':
        speak(audio.toggle_mute() ? "Ambiente silenciado." : "Ambiente activado.");
        return;
    case WXK_ESCAPE:
        // Escape works only between rolls, from idle; in a hall lane game it ends that lane game
        // instead of going to the menu.
        if (phase != "idle") return;
        if (mp_active) _mp_finish_lane_game();
        else show_menu(true);
        return;
    case 'I':
        announce_full_status();
        return;
    case WXK_SPACE:
        // One key for the three-tap throw: each tap moves to the next phase, and Space in
        // resolving or frameComplete does nothing.
        if (phase == "idle") start_charge();
        else if (phase == "charging") lock_power();
        else if (phase == "timing") swing_tap();
        return;
    case WXK_LEFT:
        adjust_aim(-5);
        return;
    case WXK_RIGHT:
        adjust_aim(5);
        return;
    case '0':
        reset_aim();
        return;
    case 'C':
        cycle_style();
        return;
    case 'P':
        cycle_weight();
        return;
    case 'T':
        cycle_practice_target();
        return;
    default:
        return;
    }
}

// ------------------------------------------------------------------ labels

void GameFrame::_set_label(const std::string& key, const std::string& text) {
    // A key with no label is ignored, so only the fields in PANEL_FIELDS can ever be set.
    auto it = labels.find(key);
    if (it == labels.end()) return;
    it->second->SetLabel(wxString::FromUTF8(text));
}

void GameFrame::_set_label(const std::string& key, long long number) { _set_label(key, std::to_string(number)); }

std::string GameFrame::label_text(const std::string& key) const {
    auto it = labels.find(key);
    if (it == labels.end()) return {};
    return it->second->GetLabel().utf8_string();
}

std::string GameFrame::menu_label_text() const { return menu_label->GetLabel().utf8_string(); }

std::string GameFrame::phase_display_name() const {
    auto it = PHASE_NAMES.find(phase);
    return it == PHASE_NAMES.end() ? phase : it->second;
}

void GameFrame::_refresh_labels() {
    // Hall phases are checked first, then practice mode; only a regular game reads the GameState.
    if (phase == "mp_walking" || phase == "mp_hall") {
        _refresh_mp_hall_labels();
        return;
    }
    if (mode == Mode::practice) {
        _refresh_practice_labels();
        return;
    }
    const GameState& s = *state;
    _set_label("frame", std::to_string(s.frame_number) + " de 10");
    // Shows the roll about to be thrown: with one roll already in this frame it shows 2.
    _set_label("roll", static_cast<long long>(s.current_frame_rolls.size() + 1));
    _set_label("pins", static_cast<long long>(s.standing_pins.size()));
    int total = s.score().total;
    _set_label("score", total);
    // The raw total plus current_handicap: a total of 150 with a handicap of 12 shows 162.
    _set_label("handicap", total + current_handicap);
    _set_label("style", s.style->name);
    _set_label("weight", s.weight->name);
    _set_label("aim", aim_description(s.aim_offset));
    if (league_active) {
        // In a league the lane also shows the game's place in the series, counting from 1: index 0
        // in a series of length 3 shows "liga 1/3".
        _set_label("lane", s.alley->name + " \u2014 liga " + std::to_string(league_game_index + 1) + "/" +
                               std::to_string(LEAGUE_SERIES_LENGTH));
    } else {
        _set_label("lane", s.alley->name);
    }
    _set_label("phase", phase_display_name());
}

void GameFrame::_refresh_mp_hall_labels() {
    _set_label("frame", "Multijugador");
    for (const char* key : {"roll", "pins", "score", "handicap", "style", "weight", "aim"}) _set_label(key, EM_DASH);
    std::string lane = "Salón multijugador \u2014 ";
    // Until a position is known the lane reads "conectando..."; a position of (2, 5) shows as
    // "posición (2, 5)".
    if (mp_pos) {
        lane += "posición (" + std::to_string(mp_pos->first) + ", " + std::to_string(mp_pos->second) + ")";
    } else {
        lane += "conectando...";
    }
    _set_label("lane", lane);
    _set_label("phase", phase_display_name());
}

void GameFrame::_refresh_practice_labels() {
    _set_label("frame", "Modo práctica");
    for (const char* key : {"roll", "pins", "score", "handicap"}) _set_label(key, EM_DASH);
    _set_label("style", practice_style->name);
    _set_label("weight", practice_weight->name);
    _set_label("aim", aim_description(practice_aim));
    _set_label("lane", "Práctica \u2014 objetivo: " + practice_target->name);
    _set_label("phase", phase_display_name());
}

// ------------------------------------------------------------------- lines

const std::string& GameFrame::_pick_line(const std::string& key, const std::vector<std::string>& pool) {
    std::vector<const std::string*> candidates;
    auto last = _last_lines.find(key);
    for (const auto& line : pool) {
        // The line said last for this key is skipped when the pool has more than one line: with
        // pool {a, b, c} and b said last, the pick is between a and c.
        if (pool.size() > 1 && last != _last_lines.end() && line == last->second) continue;
        candidates.push_back(&line);
    }
    // A pool whose every line equals the last one said leaves no candidates, so the whole pool is
    // used again.
    if (candidates.empty()) {
        for (const auto& line : pool) candidates.push_back(&line);
    }
    const std::string& picked = *candidates[services.rng.choice_index(candidates.size())];
    // The text is stored, not its position, so repeats are caught by content; the returned
    // reference points into pool, which must outlive its use.
    _last_lines[key] = picked;
    return picked;
}
