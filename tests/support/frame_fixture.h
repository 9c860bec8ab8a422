#pragma once
// A GameFrame wired to test doubles: manual clock and scheduler, recording
// audio and speech, scripted randomness and a scratch data directory. wx is
// initialised once per test program (the tests run under xvfb-run).
//
//   class MyTest : public FrameFixture {};
//   TEST_F(MyTest, X) { boot_to_menu(); press(WXK_DOWN); EXPECT_EQ(last_spoken(), "..."); }

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <X11/Xlib.h>

#include "base/utf8.h"
#include "desktop/game_frame.h"
#include "desktop/multiplayer_client.h"
#include "desktop/network_hall_client.h"
#include "play/alley_select.h"
#include "play/calibration.h"
#include "play/commentary.h"
#include "play/frontend_text.h"
#include "play/hall_visit.h"
#include "play/lane_game.h"
#include "play/lane_throw.h"
#include "play/main_menu.h"
#include "play/practice.h"
#include "play/sound_school.h"
#include "desktop/record_files.h"
#include "rules/random_source.h"
#include "support/manual_scheduler.h"
#include "support/recording_audio.h"
#include "support/recording_speech.h"

// The X server of xvfb-run now and then refuses a connection while many test
// processes start at once; wait until the display answers before GTK opens it.
// Failed checks of the phase name it as the panel does.
inline void PrintTo(Phase phase, std::ostream* os) { *os << phase_display_name(phase); }

inline bool wait_for_display() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

inline void ensure_wx_initialised() {
    static const bool ready = [] {
        static int argc = 1;
        static char arg0[] = "test_frontend";
        static char* argv[] = {arg0, nullptr};
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!wait_for_display()) continue;
            // wx reports a failed start through its log; with the default GUI
            // target the next attempt would flush it into a modal message box
            // that no one closes. Standard error keeps the reason in the test log.
            delete wxLog::SetActiveTarget(new wxLogStderr());
            wxApp::SetInstance(new wxApp());
            if (!wxEntryStart(argc, argv)) continue;
            wxTheApp->CallOnInit();
            return true;
        }
        return false;
    }();
    if (!ready) {
        const char* display = std::getenv("DISPLAY");
        throw std::runtime_error(std::string("wx could not be initialised on display ") +
                                 (display ? display : "(none)"));
    }
}

class FrameFixture : public ::testing::Test {
protected:
    ManualClock clock{1000.0};
    ManualScheduler scheduler{clock};
    RecordingAudio audio;
    // Takes a Spanish voice's time over each message once the window's pacer
    // asks for its finish reports (recording_speech.h).
    RecordingSpeech speech{clock};
    ScriptedRandom rng;
    // A fresh scratch folder, and the records in it as the frame sees them.
    std::filesystem::path data_dir = fresh_data_dir();
    FileRecordStore records{data_dir};
    // What make_frame hands the frame: `records` unless a test points it at
    // another store, and whatever else a test's host offers (the transfer
    // seams, another text for a refused write).
    RecordStore* frame_records = &records;
    std::function<void(FrameServices&)> wire_host;
    std::tm local_time{};
    // Types `text` as the window hands typed characters over, one code point
    // at a time.
    void type(const std::string& text) {
        for (char32_t c : decode_utf8(text)) frame->on_char(static_cast<int>(c));
    }
    GameFrame* frame = nullptr;

    static std::filesystem::path fresh_data_dir() {
        static std::atomic<int> counter{0};
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
            ("ecopista_frontend_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }

    FrameFixture() {
        ensure_wx_initialised();
        // 2024-05-01 18:30:05 local time.
        local_time.tm_year = 124;
        local_time.tm_mon = 4;
        local_time.tm_mday = 1;
        local_time.tm_hour = 18;
        local_time.tm_min = 30;
        local_time.tm_sec = 5;
    }

    ~FrameFixture() override {
        delete frame;
        std::error_code ignored;
        std::filesystem::remove_all(data_dir, ignored);
    }

    // Closes the window mid-test (a restart of the program): its pending
    // timers and posted calls go with it, as the program's scheduler drops
    // them when the window is destroyed.
    void destroy_frame() {
        delete frame;
        frame = nullptr;
        scheduler.drop_pending();
    }

    // Writes a record file of the data directory as given.
    void write_file(const std::string& name, const std::string& text) {
        std::ofstream(data_dir / name, std::ios::binary) << text;
    }
    std::string read_file(const std::string& name) const {
        std::ifstream in(data_dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The program's hall connection, its callbacks posted to the test's
    // scheduler.
    std::function<std::shared_ptr<HallClient>()> network_hall() {
        return [this] { return std::make_shared<NetworkHallClient>(std::make_shared<MultiplayerClient>(scheduler)); };
    }

    // Builds the frame (construction posts boot; nothing else runs yet).
    GameFrame& make_frame() {
        FrameServices services{
            audio,
            speech,
            clock,
            scheduler,
            rng,
            *frame_records,
            [this] { return local_time; },
            network_hall(),
        };
        if (wire_host) wire_host(services);
        frame = new GameFrame(std::move(services));
        return *frame;
    }

    // Marks the timing as calibrated (unless a settings file exists), builds
    // the frame, boots it and opens the input gate.
    GameFrame& boot_to_menu() {
        if (!std::filesystem::exists(data_dir / "settings.json")) {
            write_file("settings.json", "{\n  \"timing_calibrated\": true\n}");
        }
        make_frame();
        scheduler.run_posted();
        scheduler.advance(500);
        return *frame;
    }

    void press(int key) {
        frame->on_key_down(key);
        frame->on_key_up(key);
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
            const Phase phase = frame->phase();
            return phase == Phase::idle || phase == Phase::game_complete;
        });
    }
    // Until everything said so far has been heard.
    bool advance_until_quiet() {
        return advance_until([this] { return frame->context().pacer.quiet(); });
    }
    // One three-tap throw by keys: power locked at half the straight ball's
    // wave, released half a swing later, when the tick is centred again.
    void throw_by_keys() {
        press(WXK_SPACE);
        advance(800);
        press(WXK_SPACE);
        advance(375);
        press(WXK_SPACE);
    }
    // Types text as a player does: each character's key goes down (letters
    // by their upper-case key code, as wx reports them), the character is
    // typed, the key comes up.
    void type_text(const std::string& text) {
        for (char32_t c : decode_utf8(text)) {
            const int code = c < 0x80 ? std::toupper(static_cast<int>(c)) : static_cast<int>(c);
            frame->on_key_down(code);
            frame->on_char(static_cast<int>(c));
            frame->on_key_up(code);
        }
    }

    std::vector<std::string> spoken() const { return speech.texts(); }
    std::string last_spoken() const { return speech.last(); }
    void clear_output() {
        speech.clear();
        audio.clear();
    }
};
