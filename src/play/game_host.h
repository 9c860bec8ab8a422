#pragma once
// GameHost: the host of the activities that every edition shares. It owns
// the activities and their context, the input gate, the key-repeat filter,
// the help key, the voice's stop key, the message log keys, the switch
// between activities and the values of the panel. An edition (the desktop
// window, the browser page) is a thin shell around it: it maps its own key
// events onto press/release/type, shows the panel when panel_changed() says
// so, and ends the program on quit().
//
// Key ids: any number that names one physical key for as long as it is held
// (the toolkit's key code, a hash of the browser's KeyboardEvent.code...).
// A key pressed again before its release is a repeat.
//
// Everything runs on the user-interface thread only.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "play/activity.h"

class MainMenu;
class AlleySelect;
class PlayerSetup;
class LaneGame;
class Practice;
class Calibration;
class SoundSchool;
class HallVisit;
class OptionsMenu;

class GameHost : public ActivityHost {
public:
    // The panel's fields in display order: key, caption.
    static const std::vector<std::pair<std::string, std::string>>& panel_fields();
    // What a field shows before anything is set.
    static const char* const EMPTY_FIELD;
    // The sentence shown under the panel for sighted helpers.
    static const char* const PANEL_HINT;

    explicit GameHost(HostServices services);
    ~GameHost() override;

    // Boots on the scheduler's next turn: the calibration on the first start,
    // otherwise the menu; keys are taken half a second later.
    void start();
    // The same boot at once, for a host that speaks before it builds its
    // window: what the boot shows reaches the panel through panel_changed()
    // once the host has one.
    void start_now() { boot(); }

    // stamp: what made the press and when (a plain key, handled as made,
    // unless the host knows better); the activities read it from the
    // context while the press is dispatched.
    void press(int key_id, Key key, InputStamp stamp = {});
    void release(int key_id);
    // A character typed (Unicode code point), for an activity that takes text.
    void type(char32_t code_point);
    // The program is closing: every activity hears it.
    void closing();

    std::string label_text(const std::string& key) const;
    const std::string& list_text() const { return list_text_; }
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

protected:
    // A field or the list changed (never called for a value set again).
    virtual void panel_changed() = 0;

private:
    void boot();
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

    // Field key → value, in panel_fields()'s keys only.
    std::vector<std::pair<std::string, std::string>> labels_;
    std::string list_text_;
};
