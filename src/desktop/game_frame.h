#pragma once
// GameFrame: the one window of the desktop edition, a thin shell around the
// GameHost every edition shares. It shows the host's panel for sighted
// helpers, keeps the keyboard focus, turns wx key events into the host's
// presses, releases and typed characters, and closes when the host quits.
//
// The window never reads the keyboard itself: the wx handlers only extract
// the key code and call on_key_down / on_key_up, which tests call directly.
// Everything runs on the user-interface thread only.

#include <map>
#include <string>

#include <wx/frame.h>

#include "play/game_host.h"

class wxPanel;
class wxStaticText;
class wxKeyEvent;
class wxActivateEvent;
class wxCloseEvent;
class wxSizeEvent;

// The game's key for a wx key code (WXK_UP, 'H' for the letter, '0', ...).
Key key_from_wx(int key_code);

class GameFrame : public wxFrame, public GameHost {
public:
    // When the host boots: on the event loop's next turn, once the window is
    // shown (the default), or before the window is made and laid out, so
    // that the first words wait for no window (the program: the toolkit's
    // window, fonts and layout take a few hundred milliseconds on a first
    // start).
    enum class Boot { next_turn, before_window };

    explicit GameFrame(HostServices services, Boot boot = Boot::next_turn);
    ~GameFrame() override;

    // wx key codes: WXK_UP, 'H' (upper-case letters), '0', WXK_F1, ...
    void on_key_down(int key_code);
    void on_key_up(int key_code);
    // A character typed (Unicode code point), for an activity that takes text.
    void on_char(int unicode);

    // What the window shows (for tests and the read-outs of the panel): a
    // field's value, and the list as the activity gave it, without the line
    // breaks of its wrap.
    std::string label_text(const std::string& key) const;
    std::string menu_label_text() const { return list_text_.utf8_string(); }

    void quit() override;

protected:
    void panel_changed() override;

private:
    void build_panel();
    // Every change of a text of the panel, or of its size, ends here: lays
    // the panel out for what it shows now. The window grows (within the
    // screen, unless !may_grow) until every row fits and never shrinks; the
    // list and the hint wrap at the width it has.
    void fit_panel(bool may_grow = true);
    void on_size(wxSizeEvent& event);
    void on_key_down_event(wxKeyEvent& event);
    void on_key_up_event(wxKeyEvent& event);
    void on_char_event(wxKeyEvent& event);
    void on_activate(wxActivateEvent& event);
    void on_close(wxCloseEvent& event);

    wxPanel* panel_ = nullptr;
    wxStaticText* list_label_ = nullptr;
    wxStaticText* hint_ = nullptr;
    // Unwrapped: the label holds it with the breaks of the current width.
    wxString list_text_;
    // Set while fit_panel resizes the window, whose size event comes back.
    bool fitting_ = false;
    std::map<std::string, wxStaticText*> labels_;
};
