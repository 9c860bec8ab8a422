// GameFrame: construction, the label panel, boot, the input gate, the key
// dispatch and the switch between activities.

#include "desktop/game_frame.h"

#include <dlfcn.h>

#include <algorithm>

#include <wx/display.h>
#include <wx/font.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>


namespace {

// Pixels around each block of the panel.
constexpr int MARGIN = 10;
// The hint's width before the window has grown: it never widens the window.
constexpr int HINT_WIDTH = 440;

// wx 3.2 on GTK gives no say over what screen readers see, so roles and
// relations are set on each widget's ATK object, through the GTK and ATK
// functions of the libraries wx has already loaded (found at run time: their
// headers are no build dependency). Without them nothing is changed.
class AtkObjects {
public:
    static const AtkObjects* get() {
        static const AtkObjects loaded;
        return loaded.usable() ? &loaded : nullptr;
    }

    // `from` stands in relation `type` ("label-for", "labelled-by"...) to `to`.
    void relate(wxWindow* from, const char* type, wxWindow* to) const {
        void* source = accessible_(from->GetHandle());
        void* target = accessible_(to->GetHandle());
        const int relation = relation_for_name_(type);
        if (source && target && relation != 0) add_relationship_(source, relation, target);
    }

    // The role ("filler", "panel"...) screen readers are told `window` has.
    void set_role(wxWindow* window, const char* role) const {
        void* object = accessible_(window->GetHandle());
        const int value = role_for_name_(role);
        if (object && value != 0) set_role_(object, value);
    }

private:
    using Accessible = void* (*)(void*);
    using ForName = int (*)(const char*);
    using AddRelationship = int (*)(void*, int, void*);
    using SetRole = void (*)(void*, int);

    template <typename F>
    static F find(const char* name) {
        return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    }

    bool usable() const {
        return accessible_ && relation_for_name_ && add_relationship_ && role_for_name_ && set_role_;
    }

    Accessible accessible_ = find<Accessible>("gtk_widget_get_accessible");
    ForName relation_for_name_ = find<ForName>("atk_relation_type_for_name");
    AddRelationship add_relationship_ = find<AddRelationship>("atk_object_add_relationship");
    ForName role_for_name_ = find<ForName>("atk_role_for_name");
    SetRole set_role_ = find<SetRole>("atk_object_set_role");
};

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
    case '0':
    case WXK_NUMPAD0: return Key::zero;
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

GameFrame::GameFrame(HostServices services, Boot boot) : GameHost(std::move(services)) {
    if (boot == Boot::before_window) start_now();
    // The window in two steps: the toolkit's part of it (its theme and
    // fonts) is made only now, after a boot that comes before it.
    Create(nullptr, wxID_ANY, wxString::FromUTF8("Ecopista"), wxDefaultPosition, wxSize(480, 460));
    build_panel();
    // What a boot before the panel set.
    panel_changed();
    panel_->Bind(wxEVT_KEY_DOWN, &GameFrame::on_key_down_event, this);
    panel_->Bind(wxEVT_KEY_UP, &GameFrame::on_key_up_event, this);
    panel_->Bind(wxEVT_CHAR, &GameFrame::on_char_event, this);
    Bind(wxEVT_ACTIVATE, &GameFrame::on_activate, this);
    Bind(wxEVT_CLOSE_WINDOW, &GameFrame::on_close, this);
    Show();
    panel_->SetFocus();
    if (boot == Boot::next_turn) start();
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

    // Given the focused panel, a screen reader reads its role and every
    // label in it that relates to nothing, as one run ("panel. 1 de 10 Pines
    // en pie: Puntaje...") over the game's own voice. The panel is a plain
    // container to it instead (the keys' target, said as nothing), and each
    // field a caption-value pair for a player who reviews the window.
    const AtkObjects* atk = AtkObjects::get();
    if (atk) atk->set_role(panel_, "filler");
    auto* grid = new wxFlexGridSizer(static_cast<int>(panel_fields().size()), 2, 4, 12);
    for (const auto& [key, caption] : panel_fields()) {
        auto* name = new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8(caption + ":"));
        grid->Add(name);
        auto* value = new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8(EMPTY_FIELD));
        grid->Add(value);
        labels_[key] = value;
        if (atk) {
            atk->relate(name, "label-for", value);
            atk->relate(value, "labelled-by", name);
        }
    }
    box->Add(grid, 0, wxALL, MARGIN);

    hint_ = new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8(PANEL_HINT));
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
    hint_->SetLabel(wxString::FromUTF8(PANEL_HINT));
    hint_->Wrap(HINT_WIDTH);
    const wxSize client = GetClientSize();
    const int width = std::min(room.x, std::max(client.x, box->CalcMin().x));

    // The long texts wrap at that width; GTK would otherwise wrap them itself
    // inside the rows sized for them unwrapped, and draw over the rows below.
    const int text_width = width - 2 * MARGIN;
    list_label_->Wrap(text_width);
    hint_->SetLabel(wxString::FromUTF8(PANEL_HINT));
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

// ------------------------------------------------------------------- keys

void GameFrame::on_key_down_event(wxKeyEvent& event) {
    const bool text = current().takes_text();
    on_key_down(event.GetKeyCode());
    // Letting the key go on makes the toolkit send its typed character; only
    // while text is taken (Enter, Escape and Backspace are keys of the entry).
    if (text && current().takes_text()) event.Skip();
}

void GameFrame::on_char_event(wxKeyEvent& event) { on_char(static_cast<int>(event.GetUnicodeKey())); }
void GameFrame::on_key_up_event(wxKeyEvent& event) { on_key_up(event.GetKeyCode()); }

void GameFrame::on_activate(wxActivateEvent& event) {
    if (event.GetActive() && panel_) panel_->SetFocus();
    event.Skip();
}

void GameFrame::on_close(wxCloseEvent& event) {
    closing();
    event.Skip();
}

void GameFrame::on_key_down(int key_code) { press(key_code, key_from_wx(key_code)); }
void GameFrame::on_key_up(int key_code) { release(key_code); }

void GameFrame::on_char(int unicode) {
    if (unicode < 0) return;
    type(static_cast<char32_t>(unicode));
}

// ------------------------------------------------------------------ panel

void GameFrame::panel_changed() {
    // The host's activities exist before the window's panel does.
    if (!panel_) return;
    bool changed = false;
    for (auto& [key, label] : labels_) {
        const wxString value = wxString::FromUTF8(GameHost::label_text(key));
        if (label->GetLabel() == value) continue;
        label->SetLabel(value);
        changed = true;
    }
    const wxString list = wxString::FromUTF8(list_text());
    if (list != list_text_) {
        list_text_ = list;
        list_label_->Show(!list_text_.empty());
        changed = true;
    }
    if (changed) fit_panel();
}

std::string GameFrame::label_text(const std::string& key) const {
    auto it = labels_.find(key);
    if (it == labels_.end()) return {};
    return it->second->GetLabel().utf8_string();
}

void GameFrame::quit() { Close(); }
