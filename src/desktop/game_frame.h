#pragma once
// GameFrame: the one window of the game, and the host of its activities. It
// owns the label panel, the input gate and the key-repeat filter, speaks the
// current screen's help on F1, hands every other key (and typed characters,
// while an activity takes text) to the current activity and switches
// activities when one asks. What each activity does lives in its own class
// (main_menu, alley_select, lane_game, practice, calibration, sound_school,
// hall_visit); none of them knows wx.
//
// The window never reads the keyboard itself: the wx handlers only extract
// the key code and call on_key_down / on_key_up, which tests call directly.
// Everything runs on the user-interface thread only.

#include <map>
#include <memory>
#include <set>
#include <string>

#include <wx/frame.h>

#include "play/activity.h"

class wxPanel;
class wxStaticText;
class wxKeyEvent;
class wxActivateEvent;
class wxCloseEvent;
class wxSizeEvent;
class MainMenu;
class AlleySelect;
class PlayerSetup;
class LaneGame;
class Practice;
class Calibration;
class SoundSchool;
class HallVisit;
class OptionsMenu;

// The game's key for a wx key code (WXK_UP, 'H' for the letter, '0', ...).
Key key_from_wx(int key_code);

class GameFrame : public wxFrame, public ActivityHost {
public:
    explicit GameFrame(FrameServices services);
    ~GameFrame() override;

    // wx key codes: WXK_UP, 'H' (upper-case letters), '0', WXK_F1, ...
    void on_key_down(int key_code);
    void on_key_up(int key_code);
    // A character typed (Unicode code point), for an activity that takes text.
    void on_char(int unicode);

    // For tests and the read-outs of the panel.
    std::string label_text(const std::string& key) const;
    // The list as the activity gave it, without the line breaks of its wrap.
    std::string menu_label_text() const;
    bool input_ready() const { return input_ready_; }
    const std::set<int>& keys_held() const { return keys_down_; }

    ActivityContext& context() { return *context_; }
    PlayerSettings& settings() { return context_->settings; }
    MainMenu& menu() { return *menu_; }
    AlleySelect& alley_select() { return *alley_select_; }
    PlayerSetup& player_setup() { return *player_setup_; }
    LaneGame& lane_game() override { return *lane_game_; }
    Practice& practice() { return *practice_; }
    Calibration& calibration() { return *calibration_; }
    SoundSchool& sound_school() { return *sound_school_; }
    HallVisit& hall() { return *hall_; }
    OptionsMenu& options() { return *options_; }
    const Activity& current() const { return *current_; }

    // ActivityHost
    void set_label(const std::string& key, const std::string& text) override;
    void set_list_text(const std::string& text) override;
    void clear_list_text() override;
    void show_lane_board() override;
    Phase phase() const override;
    bool is_current(const Activity& activity) const override { return current_ == &activity; }
    void make_current(Activity& activity) override;
    void show_menu(bool intro) override;
    void choose_alley(bool league) override;
    void start_game(const BowlingAlley& alley, GameKind kind) override;
    void set_up_players() override;
    void choose_alley_for_players(const std::vector<std::string>& names) override;
    void start_players_game(const BowlingAlley& alley, const std::vector<std::string>& names) override;
    void show_practice() override;
    void start_calibration(bool first_start) override;
    void show_sound_school() override;
    void show_options() override;
    void visit_hall() override;
    void return_to_hall() override;
    void quit() override;

private:
    void boot();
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
    std::vector<Activity*> all_activities() const;
    // R, comma and period: the message log, in every activity.
    void message_log_key(Key key);

    std::unique_ptr<ActivityContext> context_;
    std::unique_ptr<MainMenu> menu_;
    std::unique_ptr<AlleySelect> alley_select_;
    std::unique_ptr<PlayerSetup> player_setup_;
    std::unique_ptr<LaneGame> lane_game_;
    std::unique_ptr<Practice> practice_;
    std::unique_ptr<Calibration> calibration_;
    std::unique_ptr<SoundSchool> sound_school_;
    std::unique_ptr<HallVisit> hall_;
    std::unique_ptr<OptionsMenu> options_;
    Activity* current_ = nullptr;

    bool input_ready_ = false;
    // Keys down and not yet released: the repeats of a held key do nothing.
    std::set<int> keys_down_;

    wxPanel* panel_ = nullptr;
    wxStaticText* list_label_ = nullptr;
    wxStaticText* hint_ = nullptr;
    // Unwrapped: the label holds it with the breaks of the current width.
    wxString list_text_;
    // Set while fit_panel resizes the window, whose size event comes back.
    bool fitting_ = false;
    std::map<std::string, wxStaticText*> labels_;
};
