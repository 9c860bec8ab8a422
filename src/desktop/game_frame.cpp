// GameFrame: construction, the label panel, boot, the input gate, the key
// dispatch and the switch between activities.

#include "desktop/game_frame.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "base/utf8.h"
#include "play/alley_select.h"
#include "play/calibration.h"
#include "play/frontend_text.h"
#include "play/hall_visit.h"
#include "play/lane_game.h"
#include "play/main_menu.h"
#include "play/options_menu.h"
#include "play/player_setup.h"
#include "play/practice.h"
#include "play/sound_school.h"
#include "records/settings.h"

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

const char* const EM_DASH = "\u2014";

const char* const HINT_TEXT =
    "Este panel es solo visual. Todo se juega por audio: usa el teclado, pulsa H o F1 para escuchar los controles.";

// Pixels around each block of the panel.
constexpr int MARGIN = 10;
// The hint's width before the window has grown: it never widens the window.
constexpr int HINT_WIDTH = 440;

}  // namespace

Key key_from_wx(int key_code) {
    switch (key_code) {
    case WXK_UP: return Key::up;
    case WXK_DOWN: return Key::down;
    case WXK_LEFT: return Key::left;
    case WXK_RIGHT: return Key::right;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: return Key::enter;
    case WXK_SPACE: return Key::space;
    case WXK_ESCAPE: return Key::escape;
    case WXK_BACK: return Key::backspace;
    case WXK_F1: return Key::f1;
    case '0': return Key::zero;
    case 'C': return Key::c;
    case 'H': return Key::h;
    case 'I': return Key::i;
    case 'J': return Key::j;
    case 'M': return Key::m;
    case 'N': return Key::n;
    case 'P': return Key::p;
    case 'R': return Key::r;
    case 'S': return Key::s;
    case ',': return Key::comma;
    case '.': return Key::period;
    case 'T': return Key::t;
    case WXK_CONTROL: return Key::control;
    default: return Key::other;
    }
}

GameFrame::GameFrame(FrameServices services)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8("Ecopista"), wxDefaultPosition, wxSize(480, 460)),
      context_(std::make_unique<ActivityContext>(std::move(services), *this)),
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
    build_panel();
    panel_->Bind(wxEVT_KEY_DOWN, &GameFrame::on_key_down_event, this);
    panel_->Bind(wxEVT_KEY_UP, &GameFrame::on_key_up_event, this);
    panel_->Bind(wxEVT_CHAR, &GameFrame::on_char_event, this);
    Bind(wxEVT_ACTIVATE, &GameFrame::on_activate, this);
    Bind(wxEVT_CLOSE_WINDOW, &GameFrame::on_close, this);
    Show();
    panel_->SetFocus();
    context_->scheduler().post([this] { boot(); });
}

GameFrame::~GameFrame() = default;

void GameFrame::build_panel() {
    panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxTAB_TRAVERSAL);
    auto* box = new wxBoxSizer(wxVERTICAL);

    auto* title = new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8("Ecopista"));
    title->SetFont(wxFont(16, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    box->Add(title, 0, wxALL, MARGIN);

    // Hidden while there is no list, and then it takes no room.
    list_label_ = new wxStaticText(panel_, wxID_ANY, wxEmptyString);
    list_label_->Hide();
    box->Add(list_label_, 0, wxLEFT | wxRIGHT | wxBOTTOM, MARGIN);

    auto* grid = new wxFlexGridSizer(static_cast<int>(PANEL_FIELDS.size()), 2, 4, 12);
    for (const auto& [key, caption] : PANEL_FIELDS) {
        grid->Add(new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8(caption + ":")));
        auto* value = new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8(EM_DASH));
        grid->Add(value);
        labels_[key] = value;
    }
    box->Add(grid, 0, wxALL, MARGIN);

    hint_ = new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8(HINT_TEXT));
    box->Add(hint_, 0, wxALL, MARGIN);

    panel_->SetSizer(box);
    Bind(wxEVT_SIZE, &GameFrame::on_size, this);
    fit_panel();
}

void GameFrame::fit_panel(bool may_grow) {
    if (fitting_) return;
    fitting_ = true;
    wxSizer* box = panel_->GetSizer();
    // The room on the screen for the client area: the work area less the
    // window's frame (nothing yet while the window manager has not framed it).
    const wxSize room = wxDisplay(this).GetClientArea().GetSize() - (GetSize() - GetClientSize());

    // The width: what the unwrapped list, the fields and the title need, the
    // hint at its own width; at least the width the window has already.
    list_label_->SetLabel(list_text_);
    hint_->SetLabel(wxString::FromUTF8(HINT_TEXT));
    hint_->Wrap(HINT_WIDTH);
    const wxSize client = GetClientSize();
    const int width = std::min(room.x, std::max(client.x, box->CalcMin().x));

    // The long texts wrap at that width; GTK would otherwise wrap them itself
    // inside the rows sized for them unwrapped, and draw over the rows below.
    const int text_width = width - 2 * MARGIN;
    list_label_->Wrap(text_width);
    hint_->SetLabel(wxString::FromUTF8(HINT_TEXT));
    hint_->Wrap(text_width);
    const wxSize needed = box->CalcMin();
    const int height = std::min(room.y, std::max(client.y, needed.y));

    // Never smaller than the rows need, by hand either.
    const wxSize least(std::min(room.x, needed.x), std::min(room.y, needed.y));
    if (GetMinClientSize() != least) SetMinClientSize(least);
    if (may_grow && wxSize(width, height) != client) SetClientSize(width, height);
    panel_->SetSize(GetClientSize());
    panel_->Layout();
    fitting_ = false;
}

void GameFrame::on_size(wxSizeEvent& event) {
    // Resized by hand or by the window manager: the texts wrap again at the
    // new width. Asking for another size here could answer a window manager
    // that keeps its own size with a request after each of its replies.
    event.Skip();
    fit_panel(false);
}

void GameFrame::boot() {
    if (load_timing_calibrated(context_->records)) {
        show_menu(true);
    } else {
        start_calibration(true);
    }
    context_->scheduler().call_later(500, [this] { input_ready_ = true; });
}

// ------------------------------------------------------------------- keys

void GameFrame::on_key_down_event(wxKeyEvent& event) {
    const bool text = current_->takes_text();
    on_key_down(event.GetKeyCode());
    // Letting the key go on makes the toolkit send its typed character; only
    // while text is taken (Enter, Escape and Backspace are keys of the entry).
    if (text && current_->takes_text()) event.Skip();
}

void GameFrame::on_char_event(wxKeyEvent& event) { on_char(static_cast<int>(event.GetUnicodeKey())); }
void GameFrame::on_key_up_event(wxKeyEvent& event) { on_key_up(event.GetKeyCode()); }

void GameFrame::on_activate(wxActivateEvent& event) {
    if (event.GetActive() && panel_) panel_->SetFocus();
    event.Skip();
}

void GameFrame::on_close(wxCloseEvent& event) {
    // Every activity hears it, not only the current one: a hall visit lives on
    // beneath the game on its lane and still owes the server its goodbye.
    for (Activity* activity : all_activities()) activity->window_closing();
    event.Skip();
}

void GameFrame::on_key_down(int key_code) {
    if (!input_ready_) return;
    const Key key = key_from_wx(key_code);
    if (key == Key::control) {
        // Never handed on: every activity is silenced the same way, and no
        // activity answers it with speech of its own.
        context_->pacer.stop();
        return;
    }
    // R, comma and period are typed characters while a name is being typed.
    if (!current_->takes_text() && (key == Key::r || key == Key::comma || key == Key::period)) {
        // Held, they read once, in the hall too.
        if (keys_down_.count(key_code)) return;
        keys_down_.insert(key_code);
        message_log_key(key);
        return;
    }
    if (!current_->filters_keys()) {
        current_->key_down(key);
        return;
    }
    if (keys_down_.count(key_code)) return;
    keys_down_.insert(key_code);
    if (key == Key::f1) {
        context_->speak(current_->help_text());
        return;
    }
    current_->key_down(key);
}

void GameFrame::on_key_up(int key_code) { keys_down_.erase(key_code); }

void GameFrame::message_log_key(Key key) {
    MessageLog& log = context_->messages;
    if (key == Key::r) log.repeat_last();
    else if (key == Key::comma) log.older();
    else if (key == Key::period) log.newer();
}

void GameFrame::on_char(int unicode) {
    if (!input_ready_ || !current_->takes_text()) return;
    // Enter, Escape, Backspace and the other controls arrive as keys.
    if (unicode < 0x20 || (unicode >= 0x7F && unicode < 0xA0) || unicode > 0x10FFFF) return;
    std::string utf8;
    append_utf8(utf8, static_cast<char32_t>(unicode));
    current_->text_typed(utf8);
}

// ------------------------------------------------------------------ panel

void GameFrame::set_label(const std::string& key, const std::string& text) {
    auto it = labels_.find(key);
    if (it == labels_.end()) return;
    const wxString value = wxString::FromUTF8(text);
    if (it->second->GetLabel() == value) return;
    it->second->SetLabel(value);
    fit_panel();
}

void GameFrame::set_list_text(const std::string& text) {
    const wxString list = wxString::FromUTF8(text);
    if (list == list_text_) return;
    list_text_ = list;
    list_label_->Show(!list_text_.empty());
    fit_panel();
}

void GameFrame::clear_list_text() { set_list_text({}); }

void GameFrame::show_lane_board() { lane_game_->show_board(); }

std::string GameFrame::label_text(const std::string& key) const {
    auto it = labels_.find(key);
    if (it == labels_.end()) return {};
    return it->second->GetLabel().utf8_string();
}

std::string GameFrame::menu_label_text() const { return list_text_.utf8_string(); }

// ------------------------------------------------------------- activities

Phase GameFrame::phase() const { return current_->phase(); }

std::vector<Activity*> GameFrame::all_activities() const {
    return {menu_.get(), alley_select_.get(), lane_game_.get(), practice_.get(),
            calibration_.get(), sound_school_.get(), hall_.get()};
}

void GameFrame::make_current(Activity& activity) {
    if (current_ == &activity) return;
    current_->leave();
    current_ = &activity;
}

void GameFrame::show_menu(bool intro) { menu_->show(intro); }
void GameFrame::choose_alley(bool league) { alley_select_->begin(league); }
void GameFrame::start_game(const BowlingAlley& alley, GameKind kind) { lane_game_->begin(alley, kind); }
void GameFrame::set_up_players() { player_setup_->begin(); }
void GameFrame::choose_alley_for_players(const std::vector<std::string>& names) {
    alley_select_->begin_players(names);
}
void GameFrame::start_players_game(const BowlingAlley& alley, const std::vector<std::string>& names) {
    lane_game_->begin_players(alley, names);
}
void GameFrame::show_practice() { practice_->show(); }
void GameFrame::start_calibration(bool first_start) { calibration_->start(first_start); }
void GameFrame::show_sound_school() { sound_school_->show(); }
void GameFrame::show_options() { options_->show(); }
void GameFrame::visit_hall() { hall_->begin(); }
void GameFrame::return_to_hall() { hall_->lane_game_over(); }
void GameFrame::quit() { Close(); }
