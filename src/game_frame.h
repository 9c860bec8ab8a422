#pragma once
// GameFrame: the one window of the game and the controller of everything the
// player does. One class, spread over one source file per area
// (game_frame_<area>.cpp). Every field and operation runs on the
// user-interface thread only.
//
// The window never reads the keyboard itself: the wx handlers only extract
// the key code and call on_key_down / on_key_up, which tests call directly.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/frame.h>

#include "audio_output.h"
#include "clock.h"
#include "game.h"
#include "random_source.h"
#include "scheduler.h"
#include "speech_output.h"

class wxPanel;
class wxStaticText;
class wxKeyEvent;
class wxActivateEvent;
class wxCloseEvent;
class MultiplayerClient;
class HallClient;

// Everything the frame needs from the outside world. The program wires the
// real engine, voice, clock, wx timers and entropy; tests wire recorders,
// a manual clock and scheduler, scripted randomness and a temporary folder.
struct FrameServices {
    AudioOutput& audio;
    SpeechOutput& speech;
    MonotonicClock& clock;
    Scheduler& scheduler;
    RandomSource& rng;
    std::filesystem::path data_dir;
    // Local wall-clock time, for history dates and league ids.
    std::function<std::tm()> local_time;
    // Modal nickname prompt for the hall; nothing when the player cancels.
    std::function<std::optional<std::string>()> ask_nickname;
    // Builds the network client of one hall visit.
    std::function<std::shared_ptr<MultiplayerClient>()> make_mp_client;
    // When set, builds the hall connection in place of a NetworkHallClient
    // over make_mp_client (tests give a scripted fake).
    std::function<std::shared_ptr<HallClient>()> make_hall_client = {};
};

// Display names of the phase ids, shown in the panel's phase label.
extern const std::map<std::string, std::string> PHASE_NAMES;

// Entry keys of the main menu, in order; the texts live in the menu file.
extern const std::vector<std::pair<std::string, std::string>> MENU_ITEMS;

extern const char* const CONTROLS_TEXT;

// Line pools of the commentary (picked through GameFrame::_pick_line).
extern const std::vector<std::string> STRIKE_LINES;
extern const std::vector<std::string> SPARE_LINES;   // hold "{pins}"
extern const std::vector<std::string> GUTTER_LINES;
extern const std::vector<std::string> WEAK_LINES;
extern const std::map<std::string, std::vector<std::string>> TIER_EXTRA_LINES;
extern const std::vector<std::string> FRAME_START_LINES;

// Nickname of a strike streak ("¡Doble!", "¡Pavo!", ...), empty for none.
std::string _streak_nickname(int streak);

// Rounds to the nearest whole number, an exact half to the even neighbour.
long long round_half_even(double value);

// First character upper case, the rest lower case (UTF-8 aware for Spanish).
std::string capitalize_text(const std::string& text);

enum class Mode { game, practice };

// Hall grid (columns 0..MP_BOARD_WIDTH west to east, rows 0..MP_BOARD_HEIGHT
// south to north) and the walk-in.
inline constexpr int MP_BOARD_WIDTH = 40;
inline constexpr int MP_BOARD_HEIGHT = 49;
inline const std::vector<int> MP_LANES{10, 15, 20, 25, 30, 40};
inline constexpr int MP_LANE_ROW = 49;
inline constexpr std::pair<int, int> MP_SPAWN{20, 5};
inline constexpr std::pair<int, int> MP_DOOR{20, 0};
inline constexpr int MP_WALK_STEPS = 5;
inline constexpr int MP_WALK_STEP_MS = 380;
// The hall's spoken guide (on entering, on coming back from a lane, H, F1).
extern const char* const MP_HALL_CONTROLS_TEXT;

class GameFrame : public wxFrame {
public:
    explicit GameFrame(FrameServices services);
    ~GameFrame() override;

    // ---------------------------------------------------------------- shell,
    // keys and labels (game_frame.cpp)
    void boot();
    void _enable_input();
    // wx key codes: WXK_UP, 'H' (upper-case letters), '0', WXK_F1, ...
    void on_key_down(int key_code);
    void on_key_up(int key_code);
    void _set_label(const std::string& key, const std::string& text);
    void _set_label(const std::string& key, long long number);
    void _refresh_labels();
    void _refresh_mp_hall_labels();
    void _refresh_practice_labels();
    const std::string& _pick_line(const std::string& key, const std::vector<std::string>& pool);
    void speak(const std::string& text, bool interrupt = true);
    std::string phase_display_name() const;
    bool in_play_phase() const;
    std::string label_text(const std::string& key) const;  // for tests and read-outs
    std::string menu_label_text() const;
    void close_window();

    // ---------------------------------------------------------------- menu
    // (game_frame_menu.cpp)
    void show_menu(bool intro = false);
    void _refresh_menu_label();
    std::string _menu_item_text(int index) const;
    void menu_move(int delta);
    void menu_activate(std::optional<int> index = std::nullopt);
    void return_to_menu();
    void _toggle_bumpers();

    // ---------------------------------------------------------------- throw
    // and beacon (game_frame_throw.cpp)
    void start_beacon();
    void stop_beacon();
    void _beacon_tick();
    void cycle_style();
    void cycle_weight();
    void adjust_aim(int delta);
    void reset_aim();
    const BallStyle& _active_style() const;
    const BallWeight& _active_weight() const;
    int _active_aim() const;
    static double _power_wave(double elapsed, double max_charge);
    void start_charge();
    void _power_tick();
    void lock_power();
    void start_timing();
    void _timing_tick();
    void swing_tap();

    // ---------------------------------------------------------------- shot
    // and frame flow (game_frame_shot.cpp)
    // after_introduction: the game's introduction was just spoken, so the
    // first frame waits behind it instead of cutting it off unheard.
    void setup_frame(bool after_introduction = false);
    void announce_full_status();
    void resolve_shot(double swing_error);
    void _land_shot(const RollInfo& result);
    void _finish_shot_announcement(const RollInfo& result);
    void advance_after_roll(const RollInfo& result);
    int _roll_travel_ms() const;
    int _ball_speed_kmh() const;
    // Schedules a step of the current ball or game; it is dropped when the
    // game (or practice) it belongs to has been left by then.
    Scheduler::TaskId _schedule_play_step(int delay_ms, std::function<void()> fn);
    // Drops every pending step of the ball under way and silences its roll.
    void _abandon_play();

    // ---------------------------------------------------------------- game
    // start, end, league, achievements (game_frame_game.cpp)
    void start_game(const BowlingAlley& alley);
    void _announce_single_game_start(const BowlingAlley& alley);
    void _announce_league_game_start(const BowlingAlley& alley);
    std::string _lane_sentence() const;
    std::string _bumpers_sentence() const;
    void finish_game();
    void _game_complete_key();
    void _check_achievement(const std::string& achievement_id);

    // ---------------------------------------------------------------- alley
    // selection and play flows (game_frame_alleys.cpp)
    void begin_play_flow();
    void begin_league_flow();
    void _start_alley_flow();
    void show_alley_select(const std::vector<const BowlingAlley*>& unlocked);
    std::string _alley_option_text(int index) const;
    void _refresh_alley_select_label();
    void alley_select_move(int delta);
    void alley_select_confirm(std::optional<int> index = std::nullopt);
    void _begin_series_or_game(const BowlingAlley& alley);

    // ---------------------------------------------------------------- practice
    // (game_frame_practice.cpp)
    void show_practice();
    void resolve_practice_shot(double swing_error);
    void _land_practice_shot(const PracticeRollResult& result);
    void _announce_practice_shot(const PracticeRollResult& result);
    void cycle_practice_target();

    // ---------------------------------------------------------------- calibration
    // (game_frame_calibration.cpp)
    void start_calibration(bool auto_start = false);
    void cancel_calibration();
    void _calib_start_attempt();
    void _calib_tick();
    void _calib_tap();
    void _finish_calibration();

    // ---------------------------------------------------------------- sound
    // school (game_frame_soundschool.cpp)
    void show_soundschool();
    void _play_lesson(int index);
    void _refresh_soundschool_label();
    void soundschool_move(int delta);
    void soundschool_replay();

    // ---------------------------------------------------------------- record
    // read-outs (game_frame_readouts.cpp)
    void speak_achievements();
    void speak_history();

    // ---------------------------------------------------------------- hall
    // (game_frame_hall.cpp)
    void begin_multiplayer_flow();
    void start_mp_walk(const std::string& nickname);
    void _mp_walk_tick(int step);
    void _mp_connect(const std::string& nickname);
    void _mp_cancel_walk();
    void _handle_mp_message(const nlohmann::ordered_json& msg);
    void _mp_try_enter_hall();
    void _mp_finish_lane_game();
    void _mp_disconnect(bool at_door = false, std::optional<std::string> reason = std::nullopt);
    void _mp_hall_key_down(int key_code);
    void _mp_try_move(int dx, int dy);
    void _mp_confirm_enter_lane();
    void _mp_on_lane_ok(int lane);
    void _mp_on_lane_denied(int lane);
    void _mp_announce_position();
    void _mp_announce_status();
    void _mp_on_status(const nlohmann::ordered_json& lanes);
    static double _mp_pan(int x);
    std::string _mp_lane_number(int lane) const;
    static std::string _mp_direction_text(int dx, int dy);

    // ================================================================ fields,
    // in the order construction sets them
    FrameServices services;
    AudioOutput& audio;
    SpeechOutput& speech;
    std::unique_ptr<GameState> state;
    std::string phase = "menu";
    int menu_index = 0;
    int lesson_index = 0;
    std::vector<const BowlingAlley*> alley_options;
    int alley_select_index = 0;
    Mode mode = Mode::game;
    const BallStyle* practice_style = nullptr;
    const BallWeight* practice_weight = nullptr;
    int practice_aim = 0;
    const PracticeTarget* practice_target = nullptr;
    std::set<std::string> unlocked_achievements;
    double charge_start = 0.0;
    double charge_power = 0.0;
    double timing_start = 0.0;
    std::set<int> keys_down;
    bool lane_wear_announced = false;
    bool bumpers_enabled = false;
    int current_handicap = 0;
    bool pending_league = false;
    bool league_active = false;
    std::optional<std::string> league_id;
    const BowlingAlley* league_alley = nullptr;
    int league_game_index = 0;
    std::vector<int> league_scores;
    double timing_bias = 0.0;
    bool calib_running = false;
    int calib_attempt = 0;
    std::vector<double> calib_samples;
    double calib_start = 0.0;
    Scheduler::TaskId calib_timer = Scheduler::kNoTask;
    std::map<std::string, std::string> _last_lines;
    // hall
    std::shared_ptr<HallClient> mp_client;
    std::optional<std::pair<int, int>> mp_pos;
    bool mp_active = false;
    std::optional<int> mp_current_lane;
    std::vector<int> mp_lanes;
    std::optional<int> mp_lane_here;
    bool _mp_walk_ready = false;
    bool _mp_conn_ready = false;
    bool _mp_pending_lane = false;
    std::optional<std::pair<int, int>> _mp_lane_wait_pos;
    // Bumped at every walk to the hall; the walk's footsteps and the delayed
    // return after a failed connection belong to the visit they started in.
    std::uint64_t _mp_visit_serial = 0;
    Scheduler::TaskId charge_timer = Scheduler::kNoTask;
    Scheduler::TaskId timing_timer = Scheduler::kNoTask;
    Scheduler::TaskId beacon_timer = Scheduler::kNoTask;
    bool input_ready = false;

    // Bumped whenever a game or practice starts or is left; every timed step
    // of a ball carries the serial it was scheduled under and does nothing
    // once it has changed.
    std::uint64_t play_serial = 0;
    bool roll_playing = false;
    // The swing error handed to the last shot resolution (shown nowhere;
    // kept so the throw can be checked without resolving a roll by hand).
    double last_swing_error = 0.0;

    // Widgets.
    wxPanel* panel = nullptr;
    wxStaticText* menu_label = nullptr;
    std::map<std::string, wxStaticText*> labels;

private:
    void _build_panel();
    void _on_key_down_event(wxKeyEvent& event);
    void _on_key_up_event(wxKeyEvent& event);
    void _on_activate(wxActivateEvent& event);
    void _on_close(wxCloseEvent& event);
    void _dispatch_phase_key(int key_code);
    void _play_block_key(int key_code);
};
