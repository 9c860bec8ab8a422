#pragma once
// The activities driven through a GameHost wired to test doubles: manual
// clock and scheduler, recording audio and speech, scripted randomness and
// records in memory. No window, toolkit or display: the keys are the game's
// own `Key`s, pressed as a host presses them.
//
//   class MyTest : public HostFixture {};
//   TEST_F(MyTest, X) { boot_to_menu(); press(Key::down); EXPECT_EQ(last_spoken(), "..."); }
//
// BasicHostFixture<H> builds any GameHost whose constructor takes the
// services and starts it (TestHost here, the desktop window in its own tests).

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "play/alley_select.h"
#include "play/calibration.h"
#include "play/commentary.h"
#include "play/frontend_text.h"
#include "play/game_host.h"
#include "play/hall_client.h"
#include "play/hall_visit.h"
#include "play/lane_game.h"
#include "play/lane_throw.h"
#include "play/main_menu.h"
#include "play/practice.h"
#include "play/sound_school.h"
#include "records/record_store.h"
#include "base/random_source.h"
#include "support/manual_scheduler.h"
#include "support/recording_audio.h"
#include "support/recording_speech.h"

// Failed checks of the phase name it as the panel does.
inline void PrintTo(Phase phase, std::ostream* os) { *os << phase_display_name(phase); }

inline bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }
inline bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Where the main menu lists the entry `key` (MENU_ITEMS); -1 if nowhere.
inline int menu_index(const std::string& key) {
    for (std::size_t i = 0; i < MENU_ITEMS.size(); ++i)
        if (MENU_ITEMS[i].first == key) return static_cast<int>(i);
    return -1;
}

// A key id for each of the game's keys, held as one physical key.
inline int key_id(Key key) { return static_cast<int>(key); }

// A key held down on a host, let go, and both.
inline void key_down_on(GameHost& host, Key key) { host.press(key_id(key), key); }
inline void key_up_on(GameHost& host, Key key) { host.release(key_id(key)); }
inline void press_on(GameHost& host, Key key) {
    key_down_on(host, key);
    key_up_on(host, key);
}

// The game's key under a typed character, as a keyboard's hosts map it:
// the letters the game answers to, the digit zero, comma, period and space;
// every other character's key is Key::other.
inline Key key_of_character(char32_t c) {
    switch (c) {
    case ' ': return Key::space;
    case '0': return Key::zero;
    case ',': return Key::comma;
    case '.': return Key::period;
    default: break;
    }
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    switch (c) {
    case 'C': return Key::c;
    case 'H': return Key::h;
    case 'I': return Key::i;
    case 'J': return Key::j;
    case 'M': return Key::m;
    case 'N': return Key::n;
    case 'P': return Key::p;
    case 'R': return Key::r;
    case 'S': return Key::s;
    case 'T': return Key::t;
    default: return Key::other;
    }
}

// A hall connection that never answers: the default of a test that wires
// none, so a walk to the hall hears no server at all.
class UnansweredHallClient final : public HallClient {
public:
    void connect(const std::string&, int, ConnectedFn, MessageFn, ErrorFn) override {}
    AddressKind address_kind() const override { return AddressKind::tcp; }
    void connect_to(const std::string&, ConnectedFn, MessageFn, ErrorFn) override {}
    void send(const Message&) override {}
    void close() override {}
};

// The host the activity tests drive. The panel is kept as panel_changed()
// hands it over, so a change the host never announces is never shown here
// either; quit() is recorded.
class TestHost final : public GameHost {
public:
    explicit TestHost(HostServices services) : GameHost(std::move(services)) {
        shown_labels_.reserve(panel_fields().size());
        for (const auto& field : panel_fields()) shown_labels_.emplace_back(field.first, EMPTY_FIELD);
        start();
    }

    // A field of the panel, or the list above the fields, as last shown.
    std::string label_text(const std::string& key) const {
        for (const auto& [k, value] : shown_labels_)
            if (k == key) return value;
        return {};
    }
    const std::string& shown_list() const { return shown_list_; }
    int panel_changes() const { return panel_changes_; }
    bool quit_called() const { return quit_called_; }

    void quit() override { quit_called_ = true; }

protected:
    void panel_changed() override {
        ++panel_changes_;
        for (auto& [key, value] : shown_labels_) value = GameHost::label_text(key);
        shown_list_ = list_text();
    }

private:
    std::vector<std::pair<std::string, std::string>> shown_labels_;
    std::string shown_list_;
    int panel_changes_ = 0;
    bool quit_called_ = false;
};

template <class Host>
class BasicHostFixture : public ::testing::Test {
protected:
    ManualClock clock{1000.0};
    ManualScheduler scheduler{clock};
    RecordingAudio audio;
    // Takes a Spanish voice's time over each message once the host's pacer
    // asks for its finish reports (recording_speech.h).
    RecordingSpeech speech{clock};
    ScriptedRandom rng;
    // The player's records; they outlive a host, as files outlive a run.
    MemoryRecordStore records;
    // What make_host hands the host: `records` unless a test points it at
    // another store, and whatever else a test's host offers (the transfer
    // seams, another text for a refused write, a hall connection).
    RecordStore* host_records = &records;
    std::function<void(HostServices&)> wire_host;
    std::tm local_time{};
    Host* host = nullptr;

    BasicHostFixture() {
        // 2024-05-01 18:30:05 local time.
        local_time.tm_year = 124;
        local_time.tm_mon = 4;
        local_time.tm_mday = 1;
        local_time.tm_hour = 18;
        local_time.tm_min = 30;
        local_time.tm_sec = 5;
    }
    ~BasicHostFixture() override { delete host; }

    // Ends the host mid-test (a restart of the program): its pending timers
    // and posted calls go with it, as a host's event loop drops them.
    void destroy_host() {
        delete host;
        host = nullptr;
        scheduler.drop_pending();
    }

    // A record as given, or its text; whether one is kept.
    void write_file(const std::string& name, const std::string& text) { records.replace(name, text); }
    std::string read_file(const std::string& name) const { return records.read(name).value_or(""); }
    bool has_record(const std::string& name) const { return records.read(name).has_value(); }

    // The services of a host: a hall visit's connection never answers unless
    // a test wires one (wire_host, or make_hall_client on the context).
    HostServices services() {
        HostServices s{
            audio,
            speech,
            clock,
            scheduler,
            rng,
            *host_records,
            [this] { return local_time; },
            [] { return std::make_shared<UnansweredHallClient>(); },
        };
        if (wire_host) wire_host(s);
        return s;
    }

    // Builds the host (construction posts boot; nothing else runs yet).
    Host& make_host() {
        host = new Host(services());
        return *host;
    }

    // Marks the timing as calibrated (unless settings are kept), builds the
    // host, boots it and opens the input gate.
    Host& boot_to_menu() {
        if (!has_record("settings.json")) write_file("settings.json", "{\n  \"timing_calibrated\": true\n}");
        make_host();
        scheduler.run_posted();
        scheduler.advance(500);
        return *host;
    }

    // A key held down, let go, and both.
    void key_down(Key key) { key_down_on(*host, key); }
    void key_up(Key key) { key_up_on(*host, key); }
    void press(Key key) { press_on(*host, key); }
    // Moves the main menu's selection up to the entry `key`.
    void select_in_menu(const std::string& key) {
        const int index = menu_index(key);
        ASSERT_GE(index, 0) << key;
        while (host->menu().selected() != index) press(Key::up);
    }
    // Types text as the host hands typed characters over, one code point at
    // a time, with no key going down.
    void type(const std::string& text) {
        for (char32_t c : decode_utf8(text)) host->type(c);
    }
    // Types text as a player does: each character's key goes down, the
    // character is typed, the key comes up.
    void type_text(const std::string& text) {
        for (char32_t c : decode_utf8(text)) {
            const int id = 0x10000 + static_cast<int>(c);
            host->press(id, key_of_character(c));
            host->type(c);
            host->release(id);
        }
    }

    void advance(int ms) { scheduler.advance(ms); }
    // The voice takes a Spanish voice's time to say each message, and the
    // game waits for it: advances in 100 ms steps until done() holds, for at
    // most limit_ms; whether it held.
    bool advance_until(const std::function<bool()>& done, int limit_ms = 180000) {
        for (int waited = 0; !done(); waited += 100) {
            if (waited >= limit_ms) return false;
            advance(100);
        }
        return true;
    }
    // Until the next ball can be thrown or the game is over.
    bool advance_to_next_ball() {
        return advance_until([this] {
            const Phase phase = host->phase();
            return phase == Phase::idle || phase == Phase::game_complete;
        });
    }
    // Until everything said so far has been heard.
    bool advance_until_quiet() {
        return advance_until([this] { return host->context().pacer.quiet(); });
    }
    void press_times(Key key, int times) {
        for (int i = 0; i < times; ++i) press(key);
    }
    // The three taps of a ball: charge, lock power_ms later, release swing_ms
    // after the lock; the ball is then rolling.
    void throw_taps(int power_ms, int swing_ms) {
        press(Key::space);
        advance(power_ms);
        press(Key::space);
        advance(swing_ms);
        press(Key::space);
    }
    // One three-tap throw by keys: power locked at half the straight ball's
    // wave, released half a swing later, when the tick is centred again.
    void throw_by_keys() { throw_taps(800, 375); }
    // From the menu's first entry to a single game, ready to throw.
    void start_single_game() {
        boot_to_menu();
        press(Key::enter);
        ASSERT_EQ(host->phase(), Phase::idle);
    }

    std::vector<std::string> spoken() const { return speech.texts(); }
    std::string last_spoken() const { return speech.last(); }
    void clear_output() {
        speech.clear();
        audio.clear();
    }
};

using HostFixture = BasicHostFixture<TestHost>;
