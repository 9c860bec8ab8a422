#pragma once
// The desktop window wired to the test doubles of host_fixture.h, for the
// tests of what only the window does: its keys, its panel and its layout.
// wx is initialised once per test program (the tests run under xvfb-run).
//
//   class MyTest : public FrameFixture {};
//   TEST_F(MyTest, X) { boot_to_menu(); host->on_key_down(WXK_DOWN); ... }

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <X11/Xlib.h>

#include "desktop/game_frame.h"
#include "support/hall_fixture.h"
#include "support/host_fixture.h"

// The X server of xvfb-run now and then refuses a connection while many test
// processes start at once; wait until the display answers before GTK opens it.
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
        static char arg0[] = "test_game_frame";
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

// Initialises wx before the fixture builds a window.
struct WxReady {
    WxReady() { ensure_wx_initialised(); }
};

class FrameFixture : private WxReady, public BasicHostFixture<GameFrame> {};
class FrameHallFixture : private WxReady, public BasicHallFixture<GameFrame> {};
