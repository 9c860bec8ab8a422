// The panel as a sighted helper sees it: at every stop of a walk by keys
// through the menu, the options, games alone and with friends, and the hall,
// no two texts shown overlap, none is squeezed below the size its text needs,
// and each lies inside the window's client area.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <wx/defs.h>
#include <wx/stattext.h>

#include "support/frame_fixture.h"

namespace {

struct ShownText {
    std::string text;
    // In the client coordinates of the frame.
    wxRect rect;
    wxSize best;
};

std::string describe(const ShownText& shown) {
    std::ostringstream out;
    out << '"' << shown.text.substr(0, 40) << "\" at (" << shown.rect.x << ", " << shown.rect.y << ") "
        << shown.rect.width << "x" << shown.rect.height;
    return out.str();
}

bool shown_up_to_frame(const wxWindow* window) {
    for (; window && !window->IsTopLevel(); window = window->GetParent()) {
        if (!window->IsShown()) return false;
    }
    return true;
}

// The rectangle the sizers gave a window, in the frame's client coordinates.
// GTK draws there once its loop runs; these tests never run it, and GTK's
// own allocations (and so screen positions) stay stale until it does.
wxRect rect_in_frame(const wxWindow* window) {
    wxRect rect = window->GetRect();
    for (const wxWindow* parent = window->GetParent(); parent && !parent->IsTopLevel(); parent = parent->GetParent()) {
        rect.Offset(parent->GetPosition() + parent->GetClientAreaOrigin());
    }
    return rect;
}

void collect_texts(const wxWindow* window, std::vector<ShownText>& out) {
    for (const wxWindow* child : window->GetChildren()) {
        if (const auto* text = dynamic_cast<const wxStaticText*>(child); text && shown_up_to_frame(text)) {
            out.push_back({text->GetLabel().utf8_string(), rect_in_frame(text), text->GetBestSize()});
        }
        collect_texts(child, out);
    }
}

// The failures name the step and the texts at fault.
void expect_laid_out(const wxFrame& frame, const std::string& step) {
    std::vector<ShownText> texts;
    collect_texts(&frame, texts);
    ASSERT_GE(texts.size(), 20u) << step;  // the title, the ten fields and their captions, the hint
    const wxRect client(wxPoint(0, 0), frame.GetClientSize());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const ShownText& a = texts[i];
        EXPECT_TRUE(client.Contains(a.rect))
            << step << ": " << describe(a) << " leaves the client area of " << client.width << "x" << client.height;
        EXPECT_TRUE(a.rect.width >= a.best.x && a.rect.height >= a.best.y)
            << step << ": " << describe(a) << " is cut, its text needs " << a.best.x << "x" << a.best.y;
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            EXPECT_FALSE(a.rect.Intersects(texts[j].rect)) << step << ": " << describe(a) << " overlaps "
                                                           << describe(texts[j]);
        }
    }
}

class LayoutTest : public FrameHallFixture {
protected:
    void choose(const std::string& menu_key) {
        select_in_menu(menu_key);
        press(Key::enter);
    }
    void bowl_balls(int balls) {
        for (int ball = 0; ball < balls && host->phase() != Phase::game_complete; ++ball) {
            ASSERT_EQ(host->phase(), Phase::idle);
            throw_by_keys();
            ASSERT_TRUE(advance_to_next_ball());
        }
    }
};

TEST_F(LayoutTest, NoTextOverlapsOrLeavesTheWindowAtAnyStop) {
    struct Step {
        std::string name;
        std::function<void()> act;
        Phase reached;
    };
    const std::vector<Step> steps = {
        {"menú principal", [&] { boot(); }, Phase::menu},
        {"opciones", [&] { choose("options"); }, Phase::options},
        {"menú tras las opciones", [&] { press(Key::escape); }, Phase::menu},
        {"partida al empezar", [&] { choose("play"); }, Phase::idle},
        {"partida tras tres bolas", [&] { bowl_balls(3); }, Phase::idle},
        {"partida terminada", [&] { bowl_balls(30); }, Phase::game_complete},
        {"menú tras la partida", [&] { press(Key::enter); }, Phase::menu},
        {"jugadores",
         [&] {
             choose("players");
             press(Key::up);  // three players
             press(Key::enter);
         },
         Phase::player_setup},
        {"bolera para los amigos",
         [&] {
             for (const char* name : {"Bea", "Ciro", "Dora"}) {
                 type_text(name);
                 press(Key::enter);
             }
         },
         // The game before opened a second alley.
         Phase::alley_select},
        {"partida entre amigos",
         [&] {
             press(Key::enter);
             bowl_balls(4);
         },
         Phase::idle},
        {"menú tras los amigos", [&] { press(Key::escape); }, Phase::menu},
        {"caminando al salón", [&] { choose("multiplayer"); }, Phase::walking_to_hall},
        {"eligiendo salón",
         [&] {
             const char* const halls =
                 R"({"type": "halls", "halls": [)"
                 R"({"hall": 1, "name": "Salón 1", "players": 59, "free_lanes": 6, "full": false}, )"
                 R"({"hall": 2, "name": "Salón 2", "players": 60, "free_lanes": 0, "full": true}]})";
             client().connected();
             client().deliver(halls);
             client().deliver(R"({"type": "welcome", "lanes": [10, 15, 20, 25, 30, 40]})");
             // Greeted, the game asks for the list again (a fleet's halls
             // come only then) and offers it once that answer is in.
             client().deliver(halls);
             advance(MP_WALK_STEPS * MP_WALK_STEP_MS);
         },
         Phase::choosing_hall},
        {"en el salón",
         [&] {
             press(Key::enter);
             client().deliver(R"({"type": "enter_hall_ok", "hall": 1, "name": "Salón 1"})");
         },
         Phase::in_hall},
        {"carril del salón",
         [&] {
             for (int row = MP_SPAWN.second; row < MP_LANE_ROW; ++row) press(Key::up);
             press(Key::enter);
             client().deliver(R"({"type": "enter_lane_ok", "lane": 20})");
             bowl_balls(2);
         },
         Phase::idle},
    };
    for (const Step& step : steps) {
        step.act();
        ASSERT_FALSE(HasFatalFailure()) << step.name;
        ASSERT_EQ(host->phase(), step.reached) << step.name;
        expect_laid_out(*host, step.name);
    }
    EXPECT_TRUE(host->hall().at_lane());
}

}  // namespace
