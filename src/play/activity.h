#pragma once
// What every activity of the game (menu, alley choice, a game at the lane,
// practice, calibration, sound school, the hall) shares: the services behind
// the seams, the player's settings, the host that shows the panel and
// switches activities, and the Activity base. Nothing here knows a toolkit:
// the desktop window and the browser page are hosts alike.

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/random_source.h"
#include "base/scheduler.h"
#include "play/commentary.h"
#include "records/player_settings.h"
#include "records/record_store.h"
#include "sound/audio_output.h"
#include "voice/message_log.h"
#include "voice/speech_output.h"
#include "voice/speech_pacer.h"

class HallClient;
class LaneGame;
struct BowlingAlley;
struct DifficultyLevel;

// Said once per run, behind whatever is being said, the first time the
// records cannot be written: by the desktop, and by a browser.
inline constexpr const char* RECORDS_UNSAVED_TEXT = "No se pueden guardar los registros; la partida sigue sin guardar.";
inline constexpr const char* BROWSER_RECORDS_UNSAVED_TEXT =
    "No se pueden guardar los registros en este navegador; la partida sigue sin guardar.";

// Everything the activities need from the outside world. Each host wires
// its engine, voice, clock, event-loop timers and entropy; tests wire
// recorders, a manual clock and scheduler, scripted randomness and records
// in memory.
struct HostServices {
    AudioOutput& audio;
    SpeechOutput& speech;
    MonotonicClock& clock;
    Scheduler& scheduler;
    RandomSource& rng;
    // The player's records: a folder on the desktop, localStorage in a
    // browser. Outlives the activities.
    RecordStore& records;
    // Local wall-clock time, for history dates and league ids.
    std::function<std::tm()> local_time;
    // Builds the connection of one hall visit: the host's network client, or
    // a scripted fake in tests.
    std::function<std::shared_ptr<HallClient>()> make_hall_client;
    // What the game says the first time `records` refuses a write.
    std::string records_unsaved_text = RECORDS_UNSAVED_TEXT;
    // A host that can hand the player a file and take one from them (a
    // browser) offers its records to copy elsewhere and to bring back; both
    // are null where the records are plain files already (the desktop).
    // offer_download hands over the text of a file to keep; pick_file asks
    // the player for a file and calls back with its text once one is chosen,
    // on the scheduler's thread (never when the player gives up, nor once
    // the activities are gone).
    std::function<void(std::string file_text)> offer_download = nullptr;
    std::function<void(std::function<void(std::string file_text)>)> pick_file = nullptr;
    // Whether the host offers a choice of voice now (SpeechOutput::use_voice):
    // the options menu shows the "Voz" row while it says so. A browser
    // offers one only while it has a voice for Spanish, which may come and
    // go; null (the desktop): never.
    std::function<bool()> voice_choice = nullptr;
    // The host offers touch controls beside the keys (a browser page): the
    // game names them where it names the keys that they stand for.
    bool touch_controls = false;
};

// What the player is doing, as the panel's phase label names it. Exactly one
// activity is current; its phase is the game's phase.
enum class Phase {
    menu,
    player_setup,    // players and their names for a game of several
    alley_select,
    sound_school,
    idle,            // at the lane, ready to throw
    charging,        // power tone running
    timing,          // timing tick swinging
    resolving,       // ball on its way
    frame_complete,
    waiting_turn,    // a shared game: another player bowls, or the server's turn is awaited
    game_complete,
    calibrating,
    calibration_complete,
    naming,          // typing the hall nickname
    walking_to_hall,
    choosing_hall,   // a server of several halls: which one to enter
    in_hall,
    options,
};

std::string phase_display_name(Phase phase);
// The phases of a ball at the lane, where the throw keys apply.
bool is_play_phase(Phase phase);

// The keys the game answers to; every other key is `other`, which stays last
// (a test walks the keys before it through both hosts' key maps).
// Control (either) silences the voice in every activity, as in screen readers.
enum class Key {
    up, down, left, right, enter, space, escape, backspace, f1, zero, c, h, i, j, m, n, p, r, s, t, comma, period,
    control, other
};

// What made a key press: a key of a keyboard, or a touch control standing
// for one (a screen reader's double tap reaches the page later than a key).
enum class InputKind { key, touch };

// A key press as its host saw it. time: when the press was made, on the
// game's clock (seconds, as ActivityContext::now()), when the host knows it
// apart from when the press is handled (a browser's event time); none
// otherwise, and the press counts as made when handled.
struct InputStamp {
    InputKind kind = InputKind::key;
    std::optional<double> time;
};

// How a game at the lane was reached; it decides what follows its end.
// shared: a game of a hall lane's party, refereed by the hall server.
enum class GameKind { single, league, hall, players, shared };


class Activity;

// The host of the activities (GameHost): shows the panel and owns the
// switch between activities. Each "go to" call hands over to that activity's
// entry, which makes it current.
class ActivityHost {
public:
    virtual ~ActivityHost() = default;

    // The panel: one value field per key, and the list shown above them.
    virtual void set_label(const std::string& key, const std::string& text) = 0;
    virtual void set_list_text(const std::string& text) = 0;
    virtual void clear_list_text() = 0;
    // The lane fields of the last game (or of the empty lane before any),
    // shown by the activities that have no fields of their own.
    virtual void show_lane_board() = 0;

    virtual Phase phase() const = 0;
    virtual bool is_current(const Activity& activity) const = 0;
    // The activity before leaves (Activity::leave) unless it is this one.
    virtual void make_current(Activity& activity) = 0;

    // Go to activity X.
    virtual void show_menu(bool intro) = 0;
    virtual void choose_alley(bool league) = 0;
    virtual void start_game(const BowlingAlley& alley, GameKind kind) = 0;
    // A game of several players taking turns at one lane: their number and
    // names, then the alley, then the game (names in bowling order; the
    // first is the one whose records the game counts for).
    virtual void set_up_players() = 0;
    virtual void choose_alley_for_players(const std::vector<std::string>& names) = 0;
    virtual void start_players_game(const BowlingAlley& alley, const std::vector<std::string>& names) = 0;
    virtual void show_practice() = 0;
    virtual void start_calibration(bool first_start) = 0;
    virtual void show_sound_school() = 0;
    virtual void show_options() = 0;
    virtual void visit_hall() = 0;
    // A hall game is over or left: back to the hall it was claimed from.
    virtual void return_to_hall() = 0;
    // The game at the lane, which a hall visit starts and feeds itself.
    virtual LaneGame& lane_game() = 0;
    virtual void quit() = 0;
};

// Shared by all activities; lives as long as the host.
struct ActivityContext {
    ActivityContext(HostServices services_in, ActivityHost& host_in);
    ~ActivityContext();
    ActivityContext(const ActivityContext&) = delete;
    ActivityContext& operator=(const ActivityContext&) = delete;

    HostServices services;
    ActivityHost& host;
    PlayerSettings settings;
    LinePicker lines;
    // Hears every message, so it knows when the voice is quiet; the music and
    // the ambience are ducked while it is not.
    SpeechPacer pacer;
    PacedSpeech paced_speech;
    // Every activity's speech passes through it (R and the message history).
    MessageLog messages;
    // services.records, saying services.records_unsaved_text the first time
    // a write fails, behind what the same step says. Every record read and
    // write of the activities goes through it.
    RefusalNoticingStore records;

    AudioOutput& audio() const { return services.audio; }
    Scheduler& scheduler() const { return services.scheduler; }
    double now() const { return services.clock.now(); }
    // The key press being handled (GameHost::press sets it for the time of
    // its dispatch; a timer or a network message sees a plain key press).
    InputStamp input;
    // When the press being handled was made: its stamp's time, held within
    // the last MAX_INPUT_AGE seconds (a stamp from another clock or from the
    // future is no time at all), or now.
    double press_time() const;
    static constexpr double MAX_INPUT_AGE = 1.0;
    // Seconds subtracted from a release tap of that kind (the calibration's).
    double timing_bias(InputKind kind) const;
    // The level of settings.difficulty (the first level for an unknown id).
    const DifficultyLevel& difficulty() const;
    // Reads the player's settings from the records again and hands the
    // outputs their volumes and rate (at start, and after an import).
    void read_settings();
    // interrupt=true is for what answers the player's own key: it cuts what
    // is being said. What the game says on its own passes false and waits
    // behind everything not heard yet.
    void speak(const std::string& text, bool interrupt = true) {
        messages.speak(text, interrupt && !holding_);
    }
    // Says why an activity is being left as the game moves to another: what
    // the next activity says on taking over, in this same step, waits behind
    // it instead of cutting it (interrupt as for speak).
    void speak_leaving(const std::string& text, bool interrupt);
    // Runs fn once everything said so far has been heard (SpeechPacer::when_quiet).
    SpeechPacer::WaitId after_speech(std::function<void()> fn) { return pacer.when_quiet(std::move(fn)); }
    void set_label(const std::string& key, const std::string& text) const { host.set_label(key, text); }
    void set_label(const std::string& key, long long number) const { host.set_label(key, std::to_string(number)); }

private:
    // Set by speak_leaving until the step it was called in is over.
    bool holding_ = false;
};

// One thing the player can be doing. Activities live as long as the host;
// becoming current or not never destroys their state or pending timers, so
// every timer checks that its activity is still current when it fires.
class Activity {
public:
    explicit Activity(ActivityContext& context) : ctx(context) {}
    virtual ~Activity() = default;
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    virtual Phase phase() const = 0;
    // A key pressed while current, after the host's input gate, repeat
    // filter and F1 (unless filters_keys() says otherwise).
    virtual void key_down(Key key) = 0;
    // False: every key-down reaches key_down as it comes, repeats and F1 too.
    virtual bool filters_keys() const { return true; }
    // The keys of this screen as they stand now, spoken by H and F1.
    virtual std::string help_text() const = 0;
    // True while the activity takes typed text (text_typed below).
    virtual bool takes_text() const { return false; }
    // One character typed, as UTF-8; only while takes_text().
    virtual void text_typed(const std::string& /*utf8*/) {}
    // Another activity takes over: drop what must not outlive this one.
    virtual void leave() {}
    // The program is closing (GameHost::closing): heard by every activity,
    // current or not.
    virtual void host_closing() {}

protected:
    bool is_current() const { return ctx.host.is_current(*this); }
    void take_over() { ctx.host.make_current(*this); }

    ActivityContext& ctx;
};
