// The multiplayer hall as a visit plays it: the walk-in and greeting, the
// grid, lane claims, hall games and every way out. The network is a scripted
// fake driven on the manual scheduler; the real hall server on loopback is
// met in tests/desktop/test_hall_loopback.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "play/hall_client.h"
#include "records/settings.h"
#include "support/hall_fixture.h"

namespace {

using Json = nlohmann::ordered_json;

// The whole sentence heard when the walk ends straight in a hall with no hall name to tell.
// Several tests compare the last spoken text to it exactly, so any change to the real entry
// wording or to MP_HALL_CONTROLS_TEXT shows up in all of them at once.
const std::string ENTRY_TEXT =
    std::string("Entraste al salón multijugador. Hacia el norte están los seis carriles disponibles. Hacia el sur "
                "está la puerta de salida. ") +
    MP_HALL_CONTROLS_TEXT;
// Only the opening words of the main menu's introduction. Tests check it with starts_with, so the
// rest of the menu text can change without touching them.
const std::string MENU_INTRO = "Menú principal. Usa flecha arriba y flecha abajo para moverte";

// Adds hall steps to HallFixture's boot, press, advance, client(), speech and audio. client() is
// taken here as the newest connection, so after a reconnect it names the new one.
class HallTest : public HallFixture {
protected:
    // From the menu to standing at the spawn point, greeted and connected.
    void enter_hall() {
        // Opens the connection; the scripted client sends nothing until connected() below.
        host->visit_hall();
        // Marking the client connected is what makes it send hall_list and then hello. Clearing
        // sent at the end removes both, so tests only see what follows the entry.
        client().connected();
        // The greeting comes before the walk is over, so the entry happens when the walk's timer
        // ends, not on the welcome itself.
        client().deliver(R"({"type": "welcome", "lanes": [10, 15, 20, 25, 30, 40]})");
        // Exactly the walk's length. The first walk-in test pins the switch to in_hall at 1900 ms:
        // five steps 380 ms apart.
        advance(MP_WALK_STEPS * MP_WALK_STEP_MS);
        ASSERT_EQ(host->phase(), Phase::in_hall);
        // Clears what was sent and heard so far, so each test counts messages and speech from
        // standing at the spawn point.
        client().sent.clear();
        clear_output();
    }
    // Puts the player on a square as if they had walked there.
    void stand_at(int x, int y) { host->hall().set_position(std::make_pair(x, y)); }
    // Walks from the spawn point to the lane at `column` and asks for it.
    void claim_lane(int column) {
        // The spawn column is 20, so the horizontal presses are the gap in columns. Column 10
        // takes 10 left presses and column 25 takes 5 right. Column 20 takes none.
        press_times(column < 20 ? Key::left : Key::right, std::abs(column - 20));
        // From the spawn row up to the lane row. With the spawn at row 5 and lanes on row 49, as
        // the position labels show, this is 44 presses.
        press_times(Key::up, MP_LANE_ROW - MP_SPAWN.second);
        // Confirms the walk ended on a lane square before Enter sends enter_lane. Otherwise Enter
        // only speaks the not-on-a-lane message and sends nothing.
        ASSERT_EQ(host->hall().lane_here(), column);
        // Only sends the request. The caller delivers enter_lane_ok or enter_lane_denied itself.
        press(Key::enter);
    }
    // Plays three taps whenever the game is ready to throw, until it ends.
    // The three taps of one ball.
    void throw_ball() {
        // A ball can only be thrown from idle. Asserting here stops a test from tapping during
        // waiting_turn or resolving, where taps do nothing.
        ASSERT_EQ(host->phase(), Phase::idle);
        throw_taps(250, 250);
    }
    void bowl_until_game_complete() {
        // The 30-ball cap only ends a loop that never reaches game_complete. A ten-frame game
        // needs at most 21 balls.
        for (int ball = 0; ball < 30 && host->phase() != Phase::game_complete; ++ball) {
            throw_ball();
            // Each ball must settle into the next throwable state. A false return means the game
            // stalled, and the test stops there.
            ASSERT_TRUE(advance_to_next_ball());
        }
        ASSERT_EQ(host->phase(), Phase::game_complete);
    }
    // Reads the newest connection, clients.back(). value("type", "") turns a message without a
    // type into an empty string instead of throwing.
    std::vector<std::string> sent_types() const {
        std::vector<std::string> out;
        for (const auto& m : clients.back()->sent) out.push_back(m.value("type", ""));
        return out;
    }
};

// ---------------------------------------------------------------- walk-in

TEST_F(HallTest, MenuEntryWalksFiveFootstepsAndEntersAtNineteenHundredWhenGreetedEarly) {
    // Boots straight to the main menu; clearing output drops its introduction before the keys are
    // pressed.
    boot();
    clear_output();
    // Two downs from the first menu item reach the multiplayer entry. The settings written by the
    // fixture already hold a nickname, so no naming step comes in between.
    press(Key::down);
    press(Key::down);
    press(Key::enter);  // the multiplayer entry
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(host->phase(), Phase::walking_to_hall);
    // Menu music stops as soon as the walk begins; the hall's ambience only starts on entry.
    EXPECT_FALSE(audio.music);
    // With no mp_host or mp_port in the settings, the defaults are used.
    // HostAndPortComeFromTheSettingsWhenConnecting shows how settings override them.
    EXPECT_EQ(client().host, DEFAULT_MP_HOST);
    EXPECT_EQ(client().port, 8766);
    EXPECT_EQ(last_spoken(), "Caminando hacia el salón de boliche multijugador...");
    EXPECT_EQ(host->label_text("lane"), "Salón multijugador — conectando...");
    EXPECT_EQ(host->label_text("phase"), "Caminando hacia el salón multijugador");

    // Connecting sends two lines, in order: the request for the hall list and the greeting. The
    // greeting carries the saved player id and nickname, and says the client can choose a hall and
    // move.
    client().connected();
    EXPECT_EQ(client().sent_lines(),
              (std::vector<std::string>{R"({"type": "hall_list"})",
                                        R"({"type": "hello", "player_id": "0b6f5a52-9c1e-4f7e-8a57-3f1c2d4e5a6b", )"
                                        R"("name": "Ana", "choose_hall": true, "can_move": true})"}));
    // The welcome arrives 500 ms into the walk. It is recorded but does not cut the walk short, as
    // the next line checks.
    advance(500);
    client().deliver(R"({"type": "welcome"})");
    EXPECT_EQ(host->phase(), Phase::walking_to_hall);  // greeted, still walking

    // Footsteps so far came at 0 and 380 ms.
    auto footsteps = [&] { return audio.of_kind("footstep"); };
    // Steps are played at the start and then every 380 ms. 500 ms after the start only the ones at
    // 0 and 380 have sounded.
    ASSERT_EQ(footsteps().size(), 2u);
    // 500 + 1399 = 1899 ms. Steps at 0, 380, 760, 1140 and 1520 make five, and the sixth would be
    // due at 1900.
    advance(1399);  // 1899 ms after the start
    EXPECT_EQ(host->phase(), Phase::walking_to_hall);
    auto all = footsteps();
    ASSERT_EQ(all.size(), 5u);
    // Steps alternate sides, starting on the left, each at the fixed walk gain of 0.18.
    const double pans[] = {-0.3, 0.3, -0.3, 0.3, -0.3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(all[static_cast<std::size_t>(i)].pan, pans[i]) << i;
        EXPECT_DOUBLE_EQ(all[static_cast<std::size_t>(i)].gain, 0.18) << i;
    }
    // The 1900th millisecond ends the walk. Since the welcome came earlier, the entry happens on
    // this tick.
    advance(1);
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_EQ(host->hall().position(), MP_SPAWN);
    // The welcome carried no lanes field, so the hall keeps the default MP_LANES.
    EXPECT_EQ(host->hall().lanes(), MP_LANES);  // welcome without lanes
    EXPECT_EQ(last_spoken(), ENTRY_TEXT);
    EXPECT_TRUE(audio.ambience);
    // The label shows the spawn square, (20, 5).
    EXPECT_EQ(host->label_text("lane"), "Salón multijugador — posición (20, 5)");
    EXPECT_EQ(host->label_text("frame"), "Multijugador");
    // No sixth step plays at the moment of entry.
    EXPECT_EQ(audio.count("footstep"), 5);
}

TEST_F(HallTest, WelcomeAfterTheWalkEntersAtOnceWithTheServersLanes) {
    boot();
    host->visit_hall();
    // Five seconds without a greeting: the walk is over but the phase waits, with no time limit,
    // for the welcome.
    advance(5000);
    EXPECT_EQ(host->phase(), Phase::walking_to_hall);  // no time limit on the greeting
    // Steps stop after the fifth even while the greeting is still pending.
    EXPECT_EQ(audio.count("footstep"), 5);
    // A welcome that arrives after the walk enters at once, and its two lanes replace the
    // defaults.
    client().deliver(R"({"type": "welcome", "lanes": [5, 35]})");
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_EQ(host->hall().lanes(), (std::vector<int>{5, 35}));
    // Lanes are numbered by their place in the server's list, so column 35, the second entry, is
    // announced as lane 2 once the step up reaches row 49.
    stand_at(35, 48);
    press(Key::up);
    EXPECT_EQ(last_spoken(), "Estás en el carril 2. Pulsa Enter para jugar.");
}

TEST_F(HallTest, UnusableWelcomeLanesFallBackToTheDefaultSix) {
    // Three welcomes whose lanes cannot be used: an empty list, a string, and a list with a
    // non-number in it. Each one falls back to MP_LANES.
    for (const char* welcome : {R"({"type": "welcome", "lanes": []})", R"({"type": "welcome", "lanes": "x"})",
                                R"({"type": "welcome", "lanes": [10, "b"]})"}) {
        SCOPED_TRACE(welcome);
        // Every case starts from a new host and an empty client list, so client() is that case's
        // connection.
        destroy_host();
        clients.clear();
        boot();
        host->visit_hall();
        // Delivered without connected(), so no hello was sent. The welcome is still taken, and the
        // walk ends at 1900 ms.
        client().deliver(std::string(welcome));
        advance(1900);
        EXPECT_EQ(host->phase(), Phase::in_hall);
        EXPECT_EQ(host->hall().lanes(), MP_LANES);
    }
}

// ---------------------------------------------------------------- the choice of hall

namespace {

// Three halls, the second full with no free lanes. Tests deliver it both before and after the
// welcome, as a server answers the list twice.
const char* const THREE_HALLS =
    R"({"type": "halls", "halls": [{"hall": 1, "name": "Salón 1", "players": 14, "free_lanes": 3, "full": false}, )"
    R"({"hall": 2, "name": "Salón 2", "players": 60, "free_lanes": 0, "full": true}, )"
    R"({"hall": 3, "name": "Salón 3", "players": 1, "free_lanes": 1, "full": false}]})";

}  // namespace

TEST_F(HallTest, AServerOfSeveralHallsOffersThemAfterTheWalkAndThePlayerHearsWhereItIs) {
    boot();
    host->visit_hall();
    // The hall list is asked before the greeting, so the server's answer to it arrives ahead of
    // the welcome.
    client().connected();
    // The list goes first, so its answer comes before the welcome.
    EXPECT_EQ(client().sent_lines(),
              (std::vector<std::string>{R"({"type": "hall_list"})",
                                        R"({"type": "hello", "player_id": "0b6f5a52-9c1e-4f7e-8a57-3f1c2d4e5a6b", )"
                                        R"("name": "Ana", "choose_hall": true, "can_move": true})"}));
    client().sent.clear();
    // The answer to the first list request. On its own it does not open the hall choice.
    client().deliver(THREE_HALLS);
    // The welcome triggers a second hall_list request; only that second answer can carry halls of
    // other servers.
    client().deliver(R"({"type": "welcome", "lanes": [10, 15, 20, 25, 30, 40]})");
    // Greeted, the list is asked again: a fleet's other halls come only now.
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "hall_list"})"});
    client().sent.clear();
    advance(500);
    EXPECT_EQ(host->phase(), Phase::walking_to_hall);
    // The second answer arrives mid-walk. Choosing does not start until the walk is over.
    client().deliver(THREE_HALLS);
    // 500 + (walk length − 501) is one millisecond short of the walk's end, so the phase is still
    // walking.
    advance(MP_WALK_STEPS * MP_WALK_STEP_MS - 501);
    EXPECT_EQ(host->phase(), Phase::walking_to_hall);
    advance(1);
    // More than one hall in the answer, so the player is asked to choose instead of entering.
    ASSERT_EQ(host->phase(), Phase::choosing_hall);
    // The prompt gives the number of halls and then reads the selected first entry: its players
    // and free lanes.
    EXPECT_EQ(last_spoken(), "Elige un salón: hay 3. Usa flecha arriba y flecha abajo para recorrerlos, y Enter para "
                             "entrar. Salón 1: 14 jugadores, 3 carriles libres");
    EXPECT_EQ(host->label_text("phase"), "Eligiendo salón");
    EXPECT_EQ(host->label_text("lane"), "Salón multijugador — eligiendo salón");
    EXPECT_TRUE(contains(host->shown_list(), "> Salón 1: 14 jugadores")) << host->shown_list();
    // Showing and reading the list sends nothing to the server.
    EXPECT_TRUE(client().sent.empty());

    press(Key::down);
    // A full hall is read with no free lanes and the word for full. It can still be requested; the
    // server decides.
    EXPECT_EQ(last_spoken(), "Salón 2: 60 jugadores, ningún carril libre, lleno");
    press(Key::enter);
    // While an enter_hall request is unanswered, a second Enter sends nothing.
    press(Key::enter);  // one request at a time
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "enter_hall", "hall": 2})"});
    client().sent.clear();
    // Refused: the reason is said, and the list is asked again and refreshed.
    client().deliver(R"({"type": "enter_hall_denied", "hall": 2, "reason": "full", "message": "El Salón 2 está lleno."})");
    EXPECT_EQ(last_spoken(), "El Salón 2 está lleno. Elige otro salón.");
    EXPECT_EQ(host->phase(), Phase::choosing_hall);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "hall_list"})"});
    client().sent.clear();
    // The refreshed list changes counts but not order. The selection stays on the second entry, so
    // the next down reads the third hall.
    client().deliver(R"({"type": "halls", "halls": [{"hall": 1, "name": "Salón 1", "players": 15, "free_lanes": 3, )"
                     R"("full": false}, {"hall": 2, "name": "Salón 2", "players": 60, "free_lanes": 0, "full": true}, )"
                     R"({"hall": 3, "name": "Salón 3", "players": 2, "free_lanes": 6, "full": false}]})");
    press(Key::down);
    EXPECT_EQ(last_spoken(), "Salón 3: 2 jugadores, 6 carriles libres");
    // Down from the last entry wraps to the first, and up from the first wraps back to the last.
    press(Key::down);  // round to the first
    EXPECT_EQ(last_spoken(), "Salón 1: 15 jugadores, 3 carriles libres");
    press(Key::up);
    EXPECT_EQ(last_spoken(), "Salón 3: 2 jugadores, 6 carriles libres");
    // In the hall choice, H gives the choice's own key help, not the hall's.
    press(Key::h);
    EXPECT_TRUE(starts_with(last_spoken(), "Elegir salón: flecha arriba y flecha abajo")) << last_spoken();

    press(Key::enter);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "enter_hall", "hall": 3})"});
    // Entry takes three messages: the hall's acceptance, the player's own number, and the roster
    // of others already there.
    client().deliver(R"({"type": "enter_hall_ok", "hall": 3, "name": "Salón 3"})");
    client().deliver(R"({"type": "you", "player": 7})");
    client().deliver(R"({"type": "roster", "players": [{"player": 4, "name": "Beto", "x": 20, "y": 9, "lane": null}]})");
    ASSERT_EQ(host->phase(), Phase::in_hall);
    EXPECT_EQ(host->hall().self(), 7);
    EXPECT_EQ(host->hall().others().size(), 1u);
    // With a named hall the entry sentence adds which hall the player is in. The rest is the usual
    // guide.
    EXPECT_EQ(last_spoken(), "Entraste al salón multijugador. Estás en el Salón 3. Hacia el norte están los seis "
                             "carriles disponibles. Hacia el sur está la puerta de salida. " +
                                 std::string(MP_HALL_CONTROLS_TEXT));
    // The label starts with the hall's name instead of the generic hall label.
    EXPECT_EQ(host->label_text("lane"), "Salón 3 — posición (20, 5)");
    // The choice list is taken off the screen once inside.
    EXPECT_EQ(host->shown_list(), "");
    press(Key::h);
    // In the hall, H starts with the hall's name before the usual help.
    EXPECT_TRUE(starts_with(last_spoken(), "Estás en el Salón 3. En el salón multijugador: ")) << last_spoken();
}

TEST_F(HallTest, OneHallOrAnOlderServerLetsThePlayerStraightIn) {
    struct Case {
        const char* what;
        // Lines the server sends before the walk ends, in this order.
        std::vector<std::string> answers;  // before the walk ends
        // The exact lines the client is expected to send after connecting. The connect-time list
        // and greeting are cleared before the answers arrive.
        std::vector<std::string> sent;     // after the greeting
    };
    const std::string one_hall =
        R"({"type": "halls", "halls": [{"hall": 1, "name": "Salón 1", "players": 0, "free_lanes": 6, "full": false}]})";
    const std::string welcome = R"({"type": "welcome", "lanes": [10, 15, 20, 25, 30, 40]})";
    const std::string you = R"({"type": "you", "player": 3})";
    const std::string roster = R"({"type": "roster", "players": []})";
    const Case cases[] = {
        {"one hall",
         {one_hall, welcome, one_hall, R"({"type": "enter_hall_ok", "hall": 1, "name": "Salón 1"})", you, roster},
         {R"({"type": "hall_list"})", R"({"type": "enter_hall", "hall": 1})"}},
        // An older server refuses the list and greets as it always did.
        {"older server", {R"({"type": "error", "message": "Tipo de mensaje desconocido."})", welcome, you, roster}, {}},
        {"older server, silent", {welcome}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        destroy_host();
        clients.clear();
        boot();
        host->visit_hall();
        client().connected();
        client().sent.clear();
        clear_output();
        for (const auto& line : c.answers) client().deliver(line);
        // What was sent before the walk ends, checked before advancing.
        EXPECT_EQ(client().sent_lines(), c.sent);
        advance(MP_WALK_STEPS * MP_WALK_STEP_MS);
        ASSERT_EQ(host->phase(), Phase::in_hall);
        EXPECT_EQ(last_spoken(), ENTRY_TEXT);
        // Even the one-hall case, whose acceptance named the hall, keeps no hall name. The plain
        // ENTRY_TEXT is heard.
        EXPECT_EQ(host->hall().hall_name(), std::nullopt);
        // No spoken text mentions an error, including the older server's refusal of the list.
        for (const auto& text : spoken()) EXPECT_FALSE(contains(text, "Error")) << text;
        EXPECT_EQ(host->label_text("lane"), "Salón multijugador — posición (20, 5)");
    }
}

TEST_F(HallTest, EscapeAtTheChoiceLeavesAndAFullOnlyHallSendsThePlayerBack) {
    boot();
    host->visit_hall();
    client().connected();
    client().deliver(THREE_HALLS);
    client().deliver(R"({"type": "welcome"})");
    client().deliver(THREE_HALLS);
    advance(MP_WALK_STEPS * MP_WALK_STEP_MS);
    ASSERT_EQ(host->phase(), Phase::choosing_hall);
    client().sent.clear();
    // Escape while choosing says bye, closes the connection and returns to the menu.
    press(Key::escape);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "bye"})"});
    EXPECT_TRUE(client().closed);
    EXPECT_EQ(host->phase(), Phase::menu);
    // The second-to-last spoken line, because the menu's introduction follows it.
    EXPECT_EQ(spoken()[spoken().size() - 2], "Desconectado del multijugador. Volviendo al menú principal.");

    // A second visit opens a new connection, which client() now refers to.
    host->visit_hall();
    client().connected();
    const std::string full_hall =
        R"({"type": "halls", "halls": [{"hall": 1, "name": "Salón 1", "players": 60, "free_lanes": 2, "full": true}]})";
    // The only hall is full. The client still asks to enter it, as the one-hall case does, and the
    // server refuses.
    client().deliver(full_hall);
    client().deliver(R"({"type": "welcome"})");
    client().deliver(full_hall);
    // With no other hall to offer, the refusal ends the visit at once: bye, close, menu, all
    // before the walk's time has passed.
    client().deliver(R"({"type": "enter_hall_denied", "hall": 1, "reason": "full", "message": "El Salón 1 está lleno."})");
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_TRUE(client().closed);
    EXPECT_TRUE(contains(client().sent_lines().back(), "bye"));
    // The refusal sentence is heard in full, then the menu's introduction.
    ASSERT_TRUE(advance_until_quiet());
    EXPECT_TRUE(contains(spoken()[spoken().size() - 2], "El Salón 1 está lleno. Volviendo al menú principal."));
}

// ---------------------------------------------------------------- moving to another server of a fleet

namespace {

// A fleet's list: one hall of this server (its own id) and two of "sur",
// whose first hall has the same name as this server's.
const char* const FLEET_HALLS =
    R"({"type": "halls", "halls": [{"hall": 1, "name": "Salón 1", "players": 14, "free_lanes": 3, "full": false, )"
    R"("server": "norte"}, {"hall": 1, "name": "Salón 1", "players": 2, "free_lanes": 5, "full": false, )"
    R"("server": "sur"}, {"hall": 2, "name": "Salón 2", "players": 0, "free_lanes": 6, "full": false, )"
    R"("server": "sur"}]})";
// The greeting without its closing brace, so tests can append either "}" or a ticket field after
// it.
const char* const HELLO_LINE =
    R"({"type": "hello", "player_id": "0b6f5a52-9c1e-4f7e-8a57-3f1c2d4e5a6b", "name": "Ana", "choose_hall": true, )"
    R"("can_move": true)";

// Builds a move to the other server's hall 1. Empty tcp leaves that field out, which makes the
// address unusable for a desktop client; empty message makes the client use its own sentence. The
// ws address and the pass string are always set.
std::string elsewhere(const std::string& tcp, const std::string& message) {
    Json msg = {{"type", "enter_hall_elsewhere"}, {"hall", 1}, {"name", "Salón 1"}, {"server", "sur"}};
    if (!tcp.empty()) msg["tcp"] = tcp;
    msg["ws"] = "wss://sur.example/hall";
    msg["ticket"] = "t-8f2c";
    if (!message.empty()) msg["message"] = message;
    return msg.dump();
}

}  // namespace

// Tests of a fleet of servers, where the list can name halls on another server.
class HallMoveTest : public HallTest {
protected:
    // A server of halls greets: the list asked with the greeting (this
    // server's alone, as a fleet answers before the greeting), the welcome,
    // and `halls` in answer to the list asked again.
    void greet_with(const std::string& halls) {
        // The answer to the connect-time list, with only this server's hall and no server field,
        // as a fleet answers before the greeting.
        client().deliver(R"({"type": "halls", "halls": [{"hall": 1, "name": "Salón 1", "players": 14, )"
                         R"("free_lanes": 3, "full": false}]})");
        client().deliver(R"({"type": "welcome"})");
        // The welcome must have triggered a second hall_list, or the fleet's answer below would
        // not be the reply to anything.
        ASSERT_EQ(client().sent_lines().back(), R"({"type": "hall_list"})");
        // The full fleet list, answering that second request.
        client().deliver(halls);
    }
    // Through the walk to the fleet's list, then Enter on "Salón 1" of "sur".
    void ask_for_hall_on_sur() {
        // The whole path from the menu to the request: visit, connect, greeting with the fleet
        // list, the walk, and the choice.
        host->visit_hall();
        client().connected();
        greet_with(FLEET_HALLS);
        advance(MP_WALK_STEPS * MP_WALK_STEP_MS);
        ASSERT_EQ(host->phase(), Phase::choosing_hall);
        client().sent.clear();
        // The fleet list is ordered norte's hall 1, sur's hall 1, sur's hall 2. One down selects
        // sur's hall 1.
        press(Key::down);
        press(Key::enter);
        // A request for another server's hall carries that server's name.
        ASSERT_EQ(client().sent_lines(),
                  std::vector<std::string>{R"({"type": "enter_hall", "hall": 1, "server": "sur"})"});
    }
};

TEST_F(HallMoveTest, TheFleetsListNamesEachHallsServer) {
    boot();
    host->visit_hall();
    client().connected();
    greet_with(FLEET_HALLS);
    advance(MP_WALK_STEPS * MP_WALK_STEP_MS);
    ASSERT_EQ(host->phase(), Phase::choosing_hall);
    // Two halls share the name "Salón 1", so both are read with their server. The prompt ends by
    // reading the first.
    EXPECT_TRUE(last_spoken().ends_with("Enter para entrar. Salón 1 del servidor norte: 14 jugadores, 3 carriles libres"))
        << last_spoken();
    // Only names that appear more than once get a server; the unique "Salón 2" is shown plain.
    EXPECT_EQ(host->shown_list(), "> Salón 1 del servidor norte: 14 jugadores, 3 carriles libres\n"
                                  "  Salón 1 del servidor sur: 2 jugadores, 5 carriles libres\n"
                                  "  Salón 2: 0 jugadores, 6 carriles libres");
    // Only a name heard twice is told apart by its server.
    press(Key::up);
    EXPECT_EQ(last_spoken(), "Salón 2: 0 jugadores, 6 carriles libres");
    // A hall of this server is entered here, as ever, its server named.
    press(Key::down);
    client().sent.clear();
    press(Key::enter);
    // Even a hall on this server is requested with its server named, and it is entered over the
    // same connection.
    EXPECT_EQ(client().sent_lines(),
              std::vector<std::string>{R"({"type": "enter_hall", "hall": 1, "server": "norte"})"});
    client().deliver(R"({"type": "enter_hall_ok", "hall": 1, "name": "Salón 1"})");
    EXPECT_EQ(host->phase(), Phase::in_hall);
    // No second connection is opened when the hall is on this server.
    EXPECT_EQ(clients.size(), 1u);
}

TEST_F(HallMoveTest, EnteringAHallOfAnotherServerMovesThereWithTheTicketAndSaysWhereThePlayerIs) {
    struct Case {
        const char* what;
        // Whether the host connects by tcp or by ws. This picks which address of the move message
        // is used.
        HallClient::AddressKind kind;
        // Empty means the move message carries no sentence, and the client speaks its own.
        std::string message;  // the server's sentence, or none
        std::string address;  // where the host connects
        std::string said;
    };
    const Case cases[] = {
        {"desktop, the server's sentence", HallClient::AddressKind::tcp, "Te llevamos al Salón 1 del servidor sur.",
         "10.0.0.7:8766", "Te llevamos al Salón 1 del servidor sur."},
        {"page, our sentence", HallClient::AddressKind::ws, "", "wss://sur.example/hall",
         "Vas al Salón 1 del servidor sur."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        destroy_host();
        clients.clear();
        // Set before boot, so the host's hall client is built for this address kind.
        client_kind = c.kind;
        boot();
        ask_for_hall_on_sur();
        // Keeps the first server's connection, since client() will name the new one once it opens.
        auto first = clients.back();
        first->sent.clear();
        // Both cases get the same message; only the address kind differs, and it picks the tcp
        // address or the ws address.
        first->deliver(elsewhere("10.0.0.7:8766", c.message));
        EXPECT_EQ(last_spoken(), c.said);
        // The first server hears the player go; the next connection is the
        // other server's, at this host's address.
        EXPECT_EQ(first->sent_lines(), std::vector<std::string>{R"({"type": "bye"})"});
        EXPECT_TRUE(first->closed);
        ASSERT_EQ(clients.size(), 2u);
        EXPECT_EQ(client().address, c.address);
        // moving() holds the target server until the new hall admits the player.
        EXPECT_EQ(host->hall().moving()->server, "sur");

        client().connected();
        // The new server gets only the greeting, carrying the pass from the move message. No hall
        // list is asked first.
        EXPECT_EQ(client().sent_lines(), std::vector<std::string>{std::string(HELLO_LINE) + R"(, "ticket": "t-8f2c"})"});
        client().deliver(R"({"type": "welcome", "lanes": [10, 15, 20, 25, 30, 40]})");
        // A welcome from the new server is not yet entry; the phase stays in the choice until
        // enter_hall_ok.
        EXPECT_EQ(host->phase(), Phase::choosing_hall);  // not in until the hall says so
        client().deliver(R"({"type": "enter_hall_ok", "hall": 1, "name": "Salón 1"})");
        client().deliver(R"({"type": "you", "player": 12})");
        client().deliver(R"({"type": "roster", "players": [{"player": 4, "name": "Beto", "x": 20, "y": 9, "lane": null}]})");
        ASSERT_EQ(host->phase(), Phase::in_hall);
        EXPECT_EQ(host->hall().self(), 12);
        EXPECT_EQ(host->hall().others().size(), 1u);
        // The move is over once the hall admits the player.
        EXPECT_FALSE(host->hall().moving());
        // The entry names the hall and its server, since the player is on another server now.
        EXPECT_EQ(last_spoken(), "Entraste al salón multijugador. Estás en el Salón 1 del servidor sur. Hacia el "
                                 "norte están los seis carriles disponibles. Hacia el sur está la puerta de salida. " +
                                     std::string(MP_HALL_CONTROLS_TEXT));
        EXPECT_EQ(host->label_text("lane"), "Salón 1 del servidor sur — posición (20, 5)");
        // The first server's late words change nothing, and the move's time
        // limit no longer runs.
        first->fail();
        // Letting the move's answer time pass shows its timer was stopped on entry.
        advance(MP_MOVE_ANSWER_MS);
        EXPECT_EQ(host->phase(), Phase::in_hall);
        EXPECT_EQ(clients.size(), 2u);
        // The hall is the new server's: a lane is asked there.
        client().sent.clear();
        press(Key::i);
        EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "status_request"})"});
    }
}

TEST_F(HallMoveTest, AFailedMoveComesBackToTheFirstServersList) {
    struct Case {
        const char* what;
        std::string tcp;
        // Run on the moving connection, or on nothing when no address was usable.
        std::function<void()> fail;  // on the other server's connection
        std::string said;
        // True when the host itself has to close a moving connection that is still open. A
        // connection that already failed is not closed again.
        bool closes;  // the other server's connection is still up and is closed
    };
    const Case cases[] = {
        {"connection fails", "10.0.0.7:8766", [this] { client().fail(); },
         "No se pudo conectar con el servidor sur. Volviendo a la lista de salones.", false},
        {"ticket refused", "10.0.0.7:8766",
         [this] {
             client().connected();
             client().deliver(R"({"type": "welcome"})");
             client().deliver(R"({"type": "enter_hall_denied", "hall": 1, "reason": "ticket", )"
                                R"("message": "El pase para el Salón 1 ya no vale."})");
         },
         "El pase para el Salón 1 ya no vale. Volviendo a la lista de salones.", true},
        {"no answer", "10.0.0.7:8766",
         [this] {
             client().connected();
             advance(MP_MOVE_ANSWER_MS);
         },
         "El servidor sur no respondió. Volviendo a la lista de salones.", true},
        {"no address for this host", "", [] {},
         "No se pudo conectar con el servidor sur. Volviendo a la lista de salones.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        destroy_host();
        clients.clear();
        boot();
        ask_for_hall_on_sur();
        client().deliver(elsewhere(c.tcp, ""));
        // Captured right after the move message. With no tcp address, clients.back() would still
        // be the first connection, so it is left null.
        const auto moving = c.tcp.empty() ? nullptr : clients.back();
        c.fail();
        if (moving) {
            EXPECT_EQ(moving->closed, c.closes);
        }
        EXPECT_FALSE(host->hall().moving());
        // The failure sentence is the last thing spoken; it ends by saying the list is coming
        // back.
        EXPECT_TRUE(contains(spoken()[spoken().size() - 1], c.said)) << last_spoken();
        // Back to the first server, greeted as on the way in.
        ASSERT_EQ(clients.size(), c.tcp.empty() ? 2u : 3u);
        EXPECT_EQ(client().host, DEFAULT_MP_HOST);
        EXPECT_EQ(client().port, 8766);
        // The reconnection uses the default host and port, and no ws address.
        EXPECT_EQ(client().address, "");
        client().connected();
        // Back on the first server the player is greeted as on the way in: the list first, then a
        // greeting with no pass.
        EXPECT_EQ(client().sent_lines(),
                  (std::vector<std::string>{R"({"type": "hall_list"})", std::string(HELLO_LINE) + "}"}));
        // The greeting comes again, and since the walk does not repeat, the choice opens at once
        // with the fleet list.
        greet_with(FLEET_HALLS);
        ASSERT_EQ(host->phase(), Phase::choosing_hall);
        EXPECT_TRUE(starts_with(last_spoken(), "Elige un salón: hay 3.")) << last_spoken();
        // A late timer of the failed move does nothing more.
        advance(MP_MOVE_ANSWER_MS);
        EXPECT_EQ(host->phase(), Phase::choosing_hall);
        EXPECT_EQ(clients.size(), c.tcp.empty() ? 2u : 3u);
        // And the player can choose again.
        client().sent.clear();
        // The selection is back on the first entry, this server's hall.
        press(Key::enter);
        EXPECT_EQ(client().sent_lines(),
                  std::vector<std::string>{R"({"type": "enter_hall", "hall": 1, "server": "norte"})"});
    }
}

TEST_F(HallMoveTest, AFailedMoveToTheOnlyHallOffersItInsteadOfTryingAgain) {
    boot();
    host->visit_hall();
    const std::string only_sur =
        R"({"type": "halls", "halls": [{"hall": 1, "name": "Salón 1", "players": 2, "free_lanes": 5, "full": false, )"
        R"("server": "sur"}]})";
    client().connected();
    greet_with(only_sur);
    // With a single hall in the list, even on another server, the client asks for it without
    // showing a choice.
    EXPECT_EQ(client().sent_lines().back(), R"({"type": "enter_hall", "hall": 1, "server": "sur"})");
    client().deliver(elsewhere("10.0.0.7:8766", ""));
    // The moving connection fails, so the host reconnects to the first server, and client() is now
    // that connection.
    client().fail();
    client().connected();
    greet_with(only_sur);
    // After the failed move to the only hall the choice is offered instead of asking again, so a
    // failing server cannot start an endless loop of moves.
    advance(MP_WALK_STEPS * MP_WALK_STEP_MS);
    EXPECT_EQ(host->phase(), Phase::choosing_hall);
    // The last thing sent is the list request after the greeting, with no second enter_hall.
    EXPECT_EQ(client().sent_lines().back(), R"({"type": "hall_list"})");
}

TEST_F(HallMoveTest, EscapeDuringAMoveLeavesTheOtherServerToo) {
    boot();
    ask_for_hall_on_sur();
    // The move opens a second connection, which client() names, and it is connected.
    client().deliver(elsewhere("10.0.0.7:8766", ""));
    client().connected();
    client().sent.clear();
    // Escape says bye to the server being moved to and closes it; the first server was already
    // left when the move began.
    press(Key::escape);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "bye"})"});
    EXPECT_TRUE(client().closed);
    EXPECT_EQ(host->phase(), Phase::menu);
    // The move's answer timer is stopped too: no failure or reconnection follows.
    advance(MP_MOVE_ANSWER_MS);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(clients.size(), 2u);
}

TEST_F(HallTest, NicknameIsTypedInTheGameOnceAndEscapeGivesJugador) {
    struct Case {
        // Text typed before the key. Empty is ended with Escape, anything else with Enter.
        std::string typed;  // then Enter; empty: Escape
        std::string stored;
    };
    const Case cases[] = {
        {"", "Jugador"},
        {"   ", "Jugador"},
        {"  Ana María  ", "Ana María"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        destroy_host();
        clients.clear();
        // Settings without a nickname, so the visit starts by asking for one.
        write_file("settings.json", "{\n  \"timing_calibrated\": true\n}");
        boot();
        host->visit_hall();
        ASSERT_EQ(host->phase(), Phase::naming);
        // The connection opens only after the name is chosen.
        EXPECT_TRUE(clients.empty());  // no connection before the name
        type(c.typed);
        // Escape with nothing typed, and Enter with only spaces, both give the default name.
        // Otherwise surrounding spaces are trimmed.
        press(c.typed.empty() ? Key::escape : Key::enter);
        ASSERT_EQ(host->phase(), Phase::walking_to_hall);
        EXPECT_EQ(last_spoken(), "Tu apodo es " + c.stored + ". Caminando hacia el salón de boliche multijugador...");
        client().connected();
        // The greeting is second, after the list request.
        ASSERT_EQ(client().sent.size(), 2u);  // the list of halls, then the greeting
        EXPECT_EQ(client().sent[1]["name"], c.stored);
        const auto settings = Json::parse(read_file("settings.json"));
        EXPECT_EQ(settings["nickname"], c.stored);
        // The player id was created on first use and sent.
        EXPECT_EQ(client().sent[1]["player_id"], settings["player_id"]);
        // The id was created on this first visit and saved; it is 36 characters long.
        EXPECT_EQ(settings["player_id"].get<std::string>().size(), 36u);

        // A later visit reuses the saved name without asking.
        press(Key::escape);
        host->visit_hall();
        EXPECT_EQ(host->phase(), Phase::walking_to_hall);
        client().connected();
        EXPECT_EQ(client().sent.back()["name"], c.stored);
        // Lets the walk's timers run out before the host is destroyed for the next case.
        advance(3000);  // let the walk's timers run out before the next frame
    }
}

TEST_F(HallTest, TheNicknameEntrySpeaksItsPromptEveryCharacterAndEveryDeletion) {
    write_file("settings.json", "{\n  \"timing_calibrated\": true\n}");
    boot();
    // From the menu by keys: the Enter that opens the entry is released in
    // the game, so nothing of it is left held.
    while (host->menu().item_text(host->menu().selected()).rfind("Partida multijugador", 0) != 0) press(Key::down);
    // Only the key going down; the naming prompt is already up when the key comes back up.
    key_down(Key::enter);
    ASSERT_EQ(host->phase(), Phase::naming);
    EXPECT_EQ(last_spoken(), "Elige un apodo para el multijugador (se guarda para la próxima vez): Escríbelo y pulsa "
                             "Enter para confirmarlo; Escape elige el apodo Jugador.");
    key_up(Key::enter);
    // The Enter released during naming is not left held, so the first Enter typed later is a fresh
    // press.
    EXPECT_TRUE(host->keys_held().empty());

    // Letters typed are text, not keys of the game.
    key_down(Key::h);
    // A key going down is not a game command in the entry, so the prompt is still the last thing
    // heard.
    EXPECT_EQ(last_spoken().rfind("Elige un apodo", 0), 0u);
    // The character comes from the text event, not the key, and the entry reads it back.
    type("h");
    key_up(Key::h);
    EXPECT_EQ(last_spoken(), "h");
    // A character of more than one byte is read as one character.
    type("é");
    EXPECT_EQ(last_spoken(), "é");
    type(" ");
    // A space is read as a word, since it is silent when spoken.
    EXPECT_EQ(last_spoken(), "espacio");
    EXPECT_EQ(host->hall().nickname_entry().text(), "hé ");
    EXPECT_NE(host->shown_list().find("\n> hé "), std::string::npos) << host->shown_list();
    press(Key::backspace);
    // Each deletion says what was removed, here the space, then the é.
    EXPECT_EQ(last_spoken(), "Borraste espacio.");
    press(Key::backspace);
    EXPECT_EQ(last_spoken(), "Borraste é.");
    type("ugo");
    EXPECT_EQ(host->hall().nickname_entry().text(), "hugo");
    press(Key::f1);
    EXPECT_EQ(last_spoken(), host->hall().nickname_entry().help_text());
    // Four deletions empty "hugo", and the fifth has nothing left to delete.
    for (int i = 0; i < 4; ++i) press(Key::backspace);
    press(Key::backspace);
    EXPECT_EQ(last_spoken(), "No hay nada que borrar.");
    type(std::string(NICKNAME_MAX_LEN, 'a'));
    // One more than NICKNAME_MAX_LEN is refused with a message giving the limit of 24, and the
    // text is unchanged.
    type("b");
    EXPECT_EQ(last_spoken(), "El apodo no puede tener más de 24 letras.");
    EXPECT_EQ(host->hall().nickname_entry().text(), std::string(NICKNAME_MAX_LEN, 'a'));
    for (std::size_t i = 0; i < NICKNAME_MAX_LEN; ++i) press(Key::backspace);
    type("Hugo");

    // The first Enter confirms: it is not held over from the menu.
    press(Key::enter);
    EXPECT_EQ(host->phase(), Phase::walking_to_hall);
    EXPECT_EQ(last_spoken(), "Tu apodo es Hugo. Caminando hacia el salón de boliche multijugador...");
    EXPECT_EQ(Json::parse(read_file("settings.json"))["nickname"], "Hugo");
    // Typed characters mean nothing once the name is chosen.
    type("x");
    EXPECT_EQ(last_spoken(), "Tu apodo es Hugo. Caminando hacia el salón de boliche multijugador...");
}

TEST_F(HallTest, HostAndPortComeFromTheSettingsWhenConnecting) {
    // mp_host and mp_port in the settings replace the default address.
    write_file("settings.json",
               "{\n  \"timing_calibrated\": true,\n  \"nickname\": \"Ana\",\n  \"player_id\": \"p\",\n"
               "  \"mp_host\": \"127.0.0.2\",\n  \"mp_port\": 9001\n}");
    boot();
    host->visit_hall();
    EXPECT_EQ(client().host, "127.0.0.2");
    EXPECT_EQ(client().port, 9001);
}

TEST_F(HallTest, EscapeDuringTheWalkClosesTheClientAndSilencesTheSteps) {
    boot();
    host->visit_hall();
    // 400 ms in, after the step at 380 ms.
    advance(400);
    press(Key::escape);
    EXPECT_TRUE(client().closed);
    // The visit drops its client as well as closing it.
    EXPECT_EQ(host->hall().client(), nullptr);
    EXPECT_EQ(host->phase(), Phase::menu);
    ASSERT_GE(spoken().size(), 2u);
    // The cancel sentence comes first, then the menu's introduction.
    EXPECT_EQ(spoken()[spoken().size() - 2], "Cancelado. Volviendo al menú principal.");
    EXPECT_TRUE(starts_with(last_spoken(), MENU_INTRO));
    const int steps = audio.count("footstep");
    // A connection completing now sends no hello; late greetings do nothing.
    client().connected();
    client().deliver(R"({"type": "welcome"})");
    advance(3000);
    EXPECT_TRUE(client().sent.empty());
    // No step of the cancelled walk sounds after Escape.
    EXPECT_EQ(audio.count("footstep"), steps);
    EXPECT_EQ(host->phase(), Phase::menu);
}

TEST_F(HallTest, WalkAgainRightAfterCancellingKeepsOnlyTheNewSteps) {
    boot();
    host->visit_hall();
    advance(100);
    // Cancelled at 100 ms, while the old walk's step at 380 ms is still due.
    press(Key::escape);
    host->visit_hall();  // the old step is due at 380 ms
    // Drops the new walk's step at 0 ms, played when the visit began, so only later steps are
    // counted.
    audio.clear();
    client().deliver(R"({"type": "welcome"})");
    advance(1899);
    // Four steps, each from the new walk. A step left over from the old walk would make five.
    EXPECT_EQ(audio.count("footstep"), 4);  // 380, 760, 1140, 1520 of the new walk
    EXPECT_EQ(host->phase(), Phase::walking_to_hall);
    // The new walk ends at its own 1900 ms, not at a time carried over from the cancelled one.
    advance(1);
    EXPECT_EQ(host->phase(), Phase::in_hall);
}

TEST_F(HallTest, AConnectionErrorDuringTheWalkIsHeardInFullBeforeTheMenu) {
    const std::string failed = "No se pudo conectar al servidor multijugador. Volviendo al menú.";
    // Failures early in the walk and late in it.
    for (const int at_ms : {200, 1700}) {
        SCOPED_TRACE(at_ms);
        boot();
        // Lets the menu's introduction finish, so only the walk's speech remains.
        ASSERT_TRUE(advance_until_quiet());  // the menu's introduction
        host->visit_hall();
        client().deliver(R"({"type": "welcome"})");  // greeted, then lost
        advance(at_ms);
        // The connection fails after the greeting. The client is dropped and the menu comes back
        // at once.
        client().fail();
        EXPECT_EQ(host->hall().client(), nullptr);
        EXPECT_EQ(host->phase(), Phase::menu);
        // After the walk's sentence, and the menu's words after it: neither
        // cuts what is before it.
        const auto texts = spoken();
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts[texts.size() - 3], "Caminando hacia el salón de boliche multijugador...");
        EXPECT_EQ(texts[texts.size() - 2], failed);
        EXPECT_TRUE(starts_with(texts.back(), MENU_INTRO));
        // Neither the failure sentence nor the menu's introduction cuts in; each waits for what is
        // before it.
        EXPECT_FALSE(speech.said[speech.said.size() - 2].interrupt);
        EXPECT_FALSE(speech.said.back().interrupt);
        ASSERT_TRUE(advance_until_quiet());
        // Once all is quiet, nothing was cut. The walk's sentence was heard in full.
        EXPECT_TRUE(speech.cut().empty()) << speech.cut().front();
        // The walk ended in the menu, never in the hall.
        EXPECT_EQ(host->phase(), Phase::menu);
        // A failed connection gets no bye.
        EXPECT_TRUE(client().sent.empty());  // no bye on a failed connection
        // Escape now is the menu's, which has nothing to say to it.
        speech.clear();
        // The Escape belongs to the menu now, which says nothing.
        press(Key::escape);
        EXPECT_TRUE(spoken().empty());
        // Destroyed at the end of each case, since the next case boots again.
        destroy_host();
    }
}

TEST_F(HallTest, AnErrorFromAnEarlierVisitsClientIsIgnored) {
    boot();
    host->visit_hall();
    // The first visit's connection, kept after Escape drops it.
    auto old_client = clients.back();
    press(Key::escape);
    enter_hall();
    // A failure and an error from that old connection arrive during a new visit, and neither is
    // acted on.
    old_client->fail();
    old_client->deliver(R"({"type": "error", "message": "viejo"})");
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_NE(host->hall().client(), nullptr);
    // enter_hall cleared the output, so any speech would come from the old client.
    EXPECT_TRUE(spoken().empty());
}

TEST_F(HallTest, ServerErrorIsSpokenAndTheVisitGoesOn) {
    boot();
    enter_hall();
    // A server error is spoken with its message; the visit goes on.
    client().deliver(R"({"type": "error", "message": "sala llena"})");
    EXPECT_EQ(last_spoken(), "Error del servidor multijugador: sala llena");
    // An error without a message is spoken with nothing after the colon.
    client().deliver(R"({"type": "error"})");
    EXPECT_EQ(last_spoken(), "Error del servidor multijugador: ");
    // An unknown type and a message with no type are ignored silently.
    client().deliver(R"({"type": "novedad"})");
    client().deliver(R"({"lanes": []})");
    // Only the two error sentences were spoken since the entry.
    EXPECT_EQ(speech.said.size(), 2u);
    EXPECT_EQ(host->phase(), Phase::in_hall);
}

// ---------------------------------------------------------------- the grid

TEST_F(HallTest, FiveStepsSouthReachTheDoorAndEndTheVisit) {
    boot();
    enter_hall();
    // Four steps south from (20, 5) reach (20, 1).
    press_times(Key::down, 4);
    // Row 1 off the door's column is an ordinary square: five steps played, still in the hall.
    press(Key::right);  // (21, 1): an ordinary square
    EXPECT_EQ(host->hall().position(), std::make_pair(21, 1));
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_EQ(audio.count("footstep"), 5);
    // Back to the door's column at (20, 1).
    press(Key::left);
    audio.clear();
    speech.clear();
    // Row 0 at column 20 is the door. Reaching it ends the visit with no step sound.
    press(Key::down);  // (20, 0): the door
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(audio.count("footstep"), 0);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "bye"})"});
    EXPECT_TRUE(client().closed);
    EXPECT_EQ(host->hall().client(), nullptr);
    // The position is cleared on leaving the hall.
    EXPECT_EQ(host->hall().position(), std::nullopt);
    ASSERT_EQ(spoken().size(), 2u);
    EXPECT_EQ(spoken()[0], "Saliste del salón. Volviendo al menú principal.");
    EXPECT_TRUE(starts_with(spoken()[1], MENU_INTRO));
    // Menu music comes back and the hall's ambience stops.
    EXPECT_TRUE(audio.music);
    EXPECT_FALSE(audio.ambience);
}

TEST_F(HallTest, EdgesAreWallsThatKeepThePlayerInPlace) {
    boot();
    enter_hall();
    struct Case {
        int x, y;
        Key key;
    };
    const Case cases[] = {
        {40, 10, Key::right}, {0, 10, Key::left}, {12, 49, Key::up}, {5, 0, Key::down}, {40, 49, Key::up},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        stand_at(c.x, c.y);
        clear_output();
        press(c.key);
        EXPECT_EQ(host->hall().position(), std::make_pair(c.x, c.y));
        // Each bump plays exactly one sound, a short low square tone centred at gain 0.2, and no
        // step.
        ASSERT_EQ(audio.calls.size(), 1u);
        const auto& tone = audio.calls[0];
        EXPECT_EQ(tone.kind, "tone");
        EXPECT_DOUBLE_EQ(tone.freq, 180.0);
        EXPECT_DOUBLE_EQ(tone.duration, 0.12);
        EXPECT_EQ(tone.wave, "square");
        EXPECT_DOUBLE_EQ(tone.pan, 0.0);
        EXPECT_DOUBLE_EQ(tone.gain, 0.2);
        EXPECT_EQ(last_spoken(), "Hay una pared, no puedes seguir por ahí.");
        // The wall message cuts whatever is being said.
        EXPECT_TRUE(speech.said.back().interrupt);
    }
    EXPECT_EQ(host->phase(), Phase::in_hall);
}

TEST_F(HallTest, FootstepsArePannedByColumnAndHeldArrowsKeepWalking) {
    boot();
    enter_hall();
    // The pans fit (x − 20) / 20. Column 30 gives 0.5 and column 5 gives −0.75.
    const std::pair<int, double> cases[] = {{20, 0.0}, {0, -1.0}, {40, 1.0}, {30, 0.5}, {5, -0.75}};
    for (auto [x, pan] : cases) {
        stand_at(x, 10);
        audio.clear();
        press(Key::up);
        ASSERT_EQ(audio.count("footstep"), 1);
        EXPECT_DOUBLE_EQ(audio.of_kind("footstep")[0].pan, pan) << x;
        EXPECT_DOUBLE_EQ(audio.of_kind("footstep")[0].gain, 0.18) << x;
    }
    // Automatic repeats (downs without ups) reach the hall.
    stand_at(20, 10);
    // Key downs without ups, as automatic repeat sends them, each move one square: three make (20,
    // 13).
    for (int i = 0; i < 3; ++i) key_down(Key::up);
    EXPECT_EQ(host->hall().position(), std::make_pair(20, 13));
    // Repeats are not left in the held keys.
    EXPECT_TRUE(host->keys_held().empty());
    // The label follows the position after each step.
    EXPECT_EQ(host->label_text("lane"), "Salón multijugador — posición (20, 13)");
}

TEST_F(HallTest, TheTopRowNamesLanesOnlyWhereThereIsOne) {
    boot();
    enter_hall();
    stand_at(10, 48);
    // Column 10 is the first default lane, so arriving at (10, 49) names lane 1.
    press(Key::up);
    EXPECT_EQ(last_spoken(), "Estás en el carril 1. Pulsa Enter para jugar.");
    EXPECT_EQ(host->hall().lane_here(), 10);
    // (11, 49) is on the top row but at no lane's column.
    press(Key::right);  // (11, 49): top row, no lane
    EXPECT_EQ(host->hall().lane_here(), std::nullopt);
    speech.clear();
    stand_at(35, 48);
    // Column 35 is not a default lane. Reaching the top row there says nothing.
    press(Key::up);
    EXPECT_TRUE(spoken().empty());
    EXPECT_EQ(host->hall().lane_here(), std::nullopt);
    // Enter off a lane explains why and sends no request.
    press(Key::enter);
    EXPECT_EQ(last_spoken(), "No estás en ningún carril. Camina hasta uno para poder jugar.");
    EXPECT_TRUE(client().sent.empty());
}

TEST_F(HallTest, PositionReadOutAndHallKeys) {
    boot();
    enter_hall();
    press(Key::c);
    EXPECT_EQ(last_spoken(), "Estás en la casilla columna 20, fila 5.");
    stand_at(40, 48);
    press(Key::up);
    press(Key::c);
    // On a lane, C adds which lane: column 40 is the sixth.
    EXPECT_EQ(last_spoken(), "Estás en la casilla columna 40, fila 49. Estás parado en el carril 6.");
    press(Key::h);
    EXPECT_EQ(last_spoken(), MP_HALL_CONTROLS_TEXT);
    speech.clear();
    press(Key::f1);
    EXPECT_EQ(last_spoken(), MP_HALL_CONTROLS_TEXT);
    // M toggles the hall's ambience and says which way.
    press(Key::m);
    EXPECT_EQ(last_spoken(), "Ambiente silenciado.");
    press(Key::m);
    EXPECT_EQ(last_spoken(), "Ambiente activado.");
    speech.clear();
    // Keys with no meaning in the hall say nothing.
    press(Key::other);
    press(Key::other);
    EXPECT_TRUE(spoken().empty());
}

TEST_F(HallTest, DirectionTexts) {
    // Positive dy is north and negative south; positive dx is east. North or south is named first,
    // "y", then east or west. Both zero is "justo acá".
    const std::tuple<int, int, std::string> cases[] = {
        {-2, 3, "3 al norte y 2 al oeste"}, {0, -5, "5 al sur"}, {7, 0, "7 al este"},
        {0, 0, "justo acá"},                {4, -1, "1 al sur y 4 al este"},
    };
    for (const auto& [dx, dy, text] : cases) EXPECT_EQ(HallVisit::direction_text(dx, dy), text);
}

TEST_F(HallTest, StatusReadOutNamesNearestLaneDoorAndFreeLanes) {
    boot();
    enter_hall();
    press(Key::i);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "status_request"})"});
    EXPECT_TRUE(spoken().empty());  // nothing until the server answers

    // The lanes are keyed by column as strings, each "free" or "occupied".
    client().deliver(R"({"type": "status", "lanes": {"10": "free", "15": "occupied", "20": "free",
                         "25": "occupied", "30": "occupied", "40": "occupied"}})");
    // From (20, 5): lane 3 at column 20 is 49 − 5 = 44 north, and the door at (20, 0) is 5 south.
    // Free and occupied are listed by lane number.
    EXPECT_EQ(last_spoken(),
              "Estás en la casilla columna 20, fila 5. El carril más cercano es el 3, 44 al norte. La puerta "
              "está 5 al sur. Carriles libres: 1, 3. Ocupados: 2, 4, 5, 6.");

    // The answer describes where the player stands when it arrives, not where they were when
    // asking.
    stand_at(12, 49);
    client().deliver(R"({"type": "status", "lanes": {}})");
    // From (12, 49) the nearest lane is column 10, 2 west, and the door is 49 south and 8 east. An
    // empty map means no free lanes.
    EXPECT_EQ(last_spoken(),
              "Estás en la casilla columna 12, fila 49. El carril más cercano es el 1, 2 al oeste. La puerta "
              "está 49 al sur y 8 al este. No hay carriles libres ahora mismo.");

    // A tie goes to the lane listed first; odd values and keys count nowhere.
    stand_at(35, 20);
    // From (35, 20) the lanes at 30 and 40 are equally near. Lane 5 wins though 40 comes first in
    // this map, so the tie follows the hall's lane order. "libre" and 1 are not free, and 35 is no
    // lane.
    client().deliver(R"({"type": "status", "lanes": {"40": "free", "35": "free", "30": "libre", "10": 1}})");
    EXPECT_EQ(last_spoken(),
              "Estás en la casilla columna 35, fila 20. El carril más cercano es el 5, 29 al norte y 5 al oeste. "
              "La puerta está 20 al sur y 15 al oeste. Carriles libres: 6.");
    // An answer without lanes still gives the position.
    client().deliver(R"({"type": "status"})");
    EXPECT_TRUE(starts_with(last_spoken(), "Estás en la casilla columna 35, fila 20."));
}

// ---------------------------------------------------------------- lanes

TEST_F(HallTest, PendingRequestBlocksMovingAndRefusalLetsThePlayerAskAgain) {
    boot();
    enter_hall();
    claim_lane(10);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "enter_lane", "lane": 10})"});
    EXPECT_TRUE(host->hall().lane_request_pending());
    // While a lane request is pending, moving and the throw key do nothing: still at (10, 49) with
    // one message sent.
    press(Key::down);
    press(Key::space);  // already pending: nothing
    EXPECT_EQ(host->hall().position(), std::make_pair(10, 49));
    EXPECT_EQ(client().sent.size(), 1u);

    client().deliver(R"({"type": "enter_lane_denied", "lane": 10})");
    // A refusal ends the pending request, and the same lane can be asked again.
    EXPECT_EQ(last_spoken(), "Está ocupado.");
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_FALSE(host->hall().lane_request_pending());
    press(Key::enter);
    EXPECT_EQ(client().sent_lines(), (std::vector<std::string>{R"({"type": "enter_lane", "lane": 10})",
                                                               R"({"type": "enter_lane", "lane": 10})"}));
    // A second refusal for a request already answered is not spoken twice.
    client().deliver(R"({"type": "enter_lane_denied", "lane": 10})");
    speech.clear();
    client().deliver(R"({"type": "enter_lane_denied", "lane": 10})");
    // A grant with no request pending is ignored too: no speech, still in the hall.
    client().deliver(R"({"type": "enter_lane_ok", "lane": 10})");
    EXPECT_TRUE(spoken().empty());
    EXPECT_EQ(host->phase(), Phase::in_hall);
}

TEST_F(HallTest, LaneRequestWithoutAClientSendsNothing) {
    boot();
    enter_hall();
    stand_at(30, 48);
    press(Key::up);
    // The client is dropped while the visit stays in the hall.
    host->hall().drop_client();
    press(Key::enter);
    // Without a client, Enter explains instead of sending, and nothing is left pending.
    EXPECT_EQ(last_spoken(), "No estás conectado al servidor.");
    EXPECT_FALSE(host->hall().lane_request_pending());
    EXPECT_TRUE(client().sent.empty());
    // The status key sends nothing either.
    press(Key::i);  // no status request either
    EXPECT_TRUE(client().sent.empty());
}

TEST_F(HallTest, GrantedLaneStartsAGameAndEscapeInIdleComesBackUnrecorded) {
    boot();
    enter_hall();
    claim_lane(25);
    speech.clear();
    // A grant starts the lane's game at once, in idle on the first alley, with the player's lane
    // set.
    client().deliver(R"({"type": "enter_lane_ok", "lane": 25})");
    EXPECT_EQ(host->phase(), Phase::idle);
    EXPECT_TRUE(host->hall().at_lane());
    EXPECT_EQ(host->hall().current_lane(), 25);
    EXPECT_EQ(host->lane_game().state().alley->id, BOWLING_ALLEYS.at(0).id);
    ASSERT_GE(spoken().size(), 2u);
    // Column 25 is the fourth lane, so it is announced as lane 4.
    EXPECT_EQ(spoken()[0], "Carril 4 libre. Empiezas a jugar.");
    // The game's words send the player back to the hall, not the menu.
    EXPECT_TRUE(contains(spoken()[1], " y Escape para volver al salón multijugador.")) << spoken()[1];
    // In a hall game, the game's instructions point Escape back to the hall, not the menu.
    EXPECT_FALSE(contains(spoken()[1], "menú principal")) << spoken()[1];
    press(Key::h);
    EXPECT_TRUE(contains(last_spoken(), " Escape vuelve al salón multijugador. ")) << last_spoken();
    EXPECT_FALSE(contains(last_spoken(), "menú principal")) << last_spoken();
    // The frame label is the game's own again, not the hall's.
    EXPECT_NE(host->label_text("frame"), "Multijugador");  // the game's own panel

    client().sent.clear();
    press(Key::escape);
    // Escape in idle frees the lane and returns to the hall. The game is not recorded.
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "leave_lane", "lane": 25})"});
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_FALSE(host->hall().at_lane());
    EXPECT_EQ(host->hall().current_lane(), std::nullopt);
    EXPECT_EQ(host->hall().lane_here(), 25);
    // The player is left standing on the lane's square, (25, 49).
    EXPECT_EQ(host->hall().position(), std::make_pair(25, 49));
    // The guide was heard on entering: a short line says where the player is.
    EXPECT_EQ(last_spoken(), "Carril 4 liberado. Volviste al salón multijugador, en la casilla columna 25, fila 49, "
                             "sobre el carril 4. Pulsa H para escuchar otra vez la guía del salón.");
    press(Key::h);
    EXPECT_EQ(last_spoken(), MP_HALL_CONTROLS_TEXT);
    EXPECT_FALSE(has_record("history.json"));
    const int bells = audio.count("bell");
    // After three seconds no more bells sound: the beacon stopped on returning to the hall.
    advance(3000);  // the beacon has stopped
    EXPECT_EQ(audio.count("bell"), bells);
    // Back in the hall the player can walk off again.
    press(Key::down);
    // One step south from the lane row lands on (25, 48).
    EXPECT_EQ(host->hall().position(), std::make_pair(25, 48));
}

TEST_F(HallTest, AFullHallGameIsRecordedAsMultiplayerAndAnyKeyReturnsToTheHall) {
    boot();
    enter_hall();
    claim_lane(15);
    client().deliver(R"({"type": "enter_lane_ok", "lane": 15})");
    bowl_until_game_complete();
    const auto history = Json::parse(read_file("history.json"));
    // A finished hall game is saved as one history entry marked multiplayer.
    ASSERT_TRUE(history.is_array());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("multiplayer", false), true);
    // At game_complete the lane is still held; only the key that follows gives it back.
    EXPECT_TRUE(host->hall().at_lane());
    // Searches back for the game's end sentence, then forward from there for the frames summary.
    const auto end = std::find_if(speech.said.rbegin(), speech.said.rend(),
                                  [](const Utterance& u) { return starts_with(u.text, "Partida terminada en "); });
    ASSERT_NE(end, speech.said.rend());
    // The frames, after the achievements, end with what a key does.
    EXPECT_TRUE(std::any_of(end.base(), speech.said.end(), [](const Utterance& u) {
        return starts_with(u.text, "Cuadro 1: ") &&
               u.text.ends_with(". Pulsa cualquier tecla para volver al salón multijugador.");
    }));
    press(Key::h);
    EXPECT_EQ(last_spoken(), "Partida terminada. Pulsa cualquier tecla para volver al salón multijugador.");
    EXPECT_EQ(host->phase(), Phase::game_complete);

    client().sent.clear();
    // Any key at the end frees the lane and returns to the hall.
    press(Key::other);
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "leave_lane", "lane": 15})"});
    EXPECT_EQ(last_spoken(), "Carril 2 liberado. Volviste al salón multijugador, en la casilla columna 15, fila 49, "
                             "sobre el carril 2. Pulsa H para escuchar otra vez la guía del salón.");
    EXPECT_EQ(host->label_text("lane"), "Salón multijugador — posición (15, 49)");
}

// ---------------------------------------------------------------- leaving

TEST_F(HallTest, EscapeWithAPendingRequestSaysByeWithoutLeaveLane) {
    boot();
    enter_hall();
    claim_lane(20);
    // The lane was asked for but not granted.
    client().sent.clear();
    speech.clear();
    press(Key::escape);
    // Only a bye is sent. With no lane granted, there is no lane to free.
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "bye"})"});
    EXPECT_TRUE(client().closed);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_FALSE(host->hall().lane_request_pending());
    ASSERT_EQ(spoken().size(), 2u);
    EXPECT_EQ(spoken()[0], "Desconectado del multijugador. Volviendo al menú principal.");
    EXPECT_TRUE(starts_with(spoken()[1], MENU_INTRO));
    // The late grant reaches a dropped client and changes nothing.
    client().deliver(R"({"type": "enter_lane_ok", "lane": 20})");
    EXPECT_EQ(host->phase(), Phase::menu);
}

TEST_F(HallTest, LostConnectionInTheHallReturnsToTheMenuWithoutABye) {
    boot();
    enter_hall();
    // The connection is lost: no bye is sent, and the loss is told before the menu.
    client().fail();
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_TRUE(client().sent.empty());
    ASSERT_EQ(spoken().size(), 2u);
    EXPECT_EQ(spoken()[0],
              "Se cerró la conexión: se perdió la conexión con el servidor. Volviendo al menú principal.");
    EXPECT_TRUE(starts_with(spoken()[1], MENU_INTRO));
}

// Whatever ends the visit, its sentence is heard to the end before the
// menu's introduction, which waits behind it; only the player's own ways out
// cut what the hall was saying.
TEST_F(HallTest, EveryWayOutOfTheHallIsHeardInFullBeforeTheMenu) {
    struct Case {
        const char* sentence;
        // Whether the player caused the exit. Only those exits cut what the hall was saying.
        bool by_the_player;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"Saliste del salón. Volviendo al menú principal.", true, [this] { press_times(Key::down, 5); }},
        {"Desconectado del multijugador. Volviendo al menú principal.", true, [this] { press(Key::escape); }},
        {"Se cerró la conexión: se perdió la conexión con el servidor. Volviendo al menú principal.", false,
         [this] { client().fail(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        boot();
        enter_hall();  // the hall's guide is being said
        c.leave();
        ASSERT_EQ(host->phase(), Phase::menu);
        ASSERT_EQ(spoken().size(), 2u);
        EXPECT_EQ(spoken()[0], c.sentence);
        // The exit sentence interrupts the hall's guide only when the player caused it.
        EXPECT_EQ(speech.said[0].interrupt, c.by_the_player);
        EXPECT_TRUE(starts_with(spoken()[1], MENU_INTRO));
        // The menu's introduction never cuts the exit sentence; it starts after that one ends.
        EXPECT_FALSE(speech.said[1].interrupt);
        ASSERT_TRUE(advance_until_quiet());
        EXPECT_EQ(speech.heard(), spoken());
        EXPECT_GE(speech.said[1].started_at, speech.said[0].ended_at);
        destroy_host();
    }
}

TEST_F(HallTest, LostConnectionWithABallRollingDropsTheRestOfTheGame) {
    boot();
    enter_hall();
    claim_lane(40);
    client().deliver(R"({"type": "enter_lane_ok", "lane": 40})");
    // The ball is rolling when the connection fails.
    throw_ball();
    ASSERT_EQ(host->phase(), Phase::resolving);
    advance(100);  // the ball is on the lane
    clear_output();
    client().fail();
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_FALSE(host->hall().at_lane());
    // The roll sound is stopped once.
    EXPECT_EQ(audio.count("stop_roll"), 1);
    const auto said = spoken();
    // Twenty seconds pass with no landing sound, no speech and no return to a game.
    advance(20000);  // landing, result, next ball: none of it happens
    EXPECT_EQ(spoken(), said);
    EXPECT_EQ(audio.count("one_shot"), 0);
    EXPECT_EQ(host->phase(), Phase::menu);
    // The unfinished game is not recorded.
    EXPECT_FALSE(has_record("history.json"));
}

TEST_F(HallTest, EscapeDuringAHallGameLeavesTheLaneAndTheHallOnDisconnect) {
    boot();
    enter_hall();
    claim_lane(30);
    client().deliver(R"({"type": "enter_lane_ok", "lane": 30})");
    client().sent.clear();
    // Leaving the hall while on a lane (for instance the program closing
    // mid-game) frees the lane first.
    host->hall().disconnect();
    EXPECT_EQ(client().sent_lines(),
              (std::vector<std::string>{R"({"type": "leave_lane", "lane": 30})", R"({"type": "bye"})"}));
    EXPECT_EQ(host->phase(), Phase::menu);
}

TEST_F(HallTest, ClosingTheProgramGivesTheLaneBackAndSaysBye) {
    struct Case {
        bool on_lane;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {true, {R"({"type": "leave_lane", "lane": 30})", R"({"type": "bye"})"}},
        {false, {R"({"type": "bye"})"}},
    };
    for (const auto& c : cases) {
        boot();
        enter_hall();
        if (c.on_lane) {
            claim_lane(30);
            client().deliver(R"({"type": "enter_lane_ok", "lane": 30})");
            client().sent.clear();
        }
        // Closing the program frees a held lane first, then says bye and closes.
        host->closing();
        EXPECT_EQ(client().sent_lines(), c.sent) << c.on_lane;
        EXPECT_TRUE(client().closed);
        destroy_host();
    }
}

// ---------------------------------------------------------------- shared play

// A hall whose server knows shared play: it greets with the player's number
// (Ana is 1) and the others already there.
class SharedHallTest : public HallTest {
protected:
    // Sends a message built as JSON through the scripted client, as text.
    void deliver(const Json& msg) { client().deliver(msg.dump()); }
    void enter_shared_hall(const std::vector<hall::HallPlayer>& others = {}) {
        enter_hall();
        // Making the player number 1 is what marks this server as one that knows shared play.
        deliver(hall::you_message(1));
        deliver(hall::roster_message(others));
        client().sent.clear();
        clear_output();
    }
    // Ana holds the lane at `column` and bowls there alone.
    void hold_lane(int column) {
        claim_lane(column);
        client().deliver(R"({"type": "enter_lane_ok", "lane": )" + std::to_string(column) + "}");
        ASSERT_EQ(host->phase(), Phase::idle);
        client().sent.clear();
        clear_output();
    }
    // Filters the newest connection's messages by type.
    std::vector<Json> sent_of(const std::string& type) const {
        std::vector<Json> out;
        for (const auto& m : clients.back()->sent)
            if (m.value("type", "") == type) out.push_back(m);
        return out;
    }
    // Everything spoken since `from`, each with whether it cut in.
    std::vector<Utterance> said_since(std::size_t from) const {
        return std::vector<Utterance>(speech.said.begin() + static_cast<std::ptrdiff_t>(from), speech.said.end());
    }
    // Exactly one message said holds `piece`.
    ::testing::AssertionResult said_once(const std::string& piece) const {
        const auto all = spoken();
        const auto n = std::count_if(all.begin(), all.end(), [&](const std::string& t) { return contains(t, piece); });
        if (n == 1) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << n << " messages hold \"" << piece << "\":";
        for (const auto& t : all) failure << "\n  " << t;
        return failure;
    }
    // A result on lane 20 for the given player and frame, with the pins knocked by that ball and
    // the running total.
    static hall::SharedResult ball(int player, int frame, std::vector<int> knocked, int total,
                                   bool frame_done = false, bool game_over = false) {
        hall::SharedResult r;
        r.lane = 20;
        r.player = player;
        r.frame = frame;
        r.knocked = std::move(knocked);
        r.total = total;
        r.frame_done = frame_done;
        r.game_over = game_over;
        r.tier = "good";
        return r;
    }
    // Ana (1) and Beto (2) on lane 20 (the third), Ana holding it.
    void start_shared_game() {
        // Lane 20 with players 1 and 2 in that order, normal difficulty.
        deliver(hall::shared_start_message({20, {{1, "Ana"}, {2, "Beto"}}, "normal", "barrio", "seca"}));
        ASSERT_TRUE(host->lane_game().shared());
    }
};

TEST_F(SharedHallTest, PresenceIsQueuedWithNameAndLaneAndTheChatterOptionSilencesIt) {
    struct Case {
        hall::PresenceEvent event;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"enter_hall", 2, "Beto", std::nullopt, std::nullopt}, "Beto entra en el salón."},
        {{"take_lane", 2, "Beto", 25, std::nullopt}, "Beto ocupa el carril 4."},
        {{"strike", 2, "Beto", 25, std::nullopt}, "Strike de Beto en el carril 4."},
        {{"spare", 2, "Beto", 25, std::nullopt}, "Spare de Beto en el carril 4."},
        {{"game_over", 2, "Beto", 25, 187}, "Beto termina su partida en el carril 4 con 187 puntos."},
        {{"free_lane", 2, "Beto", 25, std::nullopt}, "Beto deja el carril 4."},
        {{"leave_hall", 2, "Beto", std::nullopt, std::nullopt}, "Beto sale del salón."},
    };
    boot();
    enter_shared_hall();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        ASSERT_TRUE(advance_until_quiet());
        const std::size_t before = speech.said.size();
        deliver(hall::presence_message(c.event));
        const auto said = said_since(before);
        // Each event is said once and at once to a quiet voice, and none cuts in.
        ASSERT_EQ(said.size(), 1u);  // at once to a quiet voice, once per event
        EXPECT_EQ(said[0].text, c.said);
        EXPECT_FALSE(said[0].interrupt);
    }
    // Kept in the message log like the game's words: R says it again.
    press(Key::r);
    EXPECT_EQ(last_spoken(), "Beto sale del salón.");
    // Also while Ana bowls a game of her own: not over the ball, which goes
    // on, but once it is over and its words are heard.
    hold_lane(10);
    ASSERT_TRUE(advance_until_quiet());
    // A ball is rolling when the news arrives.
    throw_ball();
    const std::size_t before = speech.said.size();
    deliver(hall::presence_message({"enter_hall", 3, "Carla", std::nullopt, std::nullopt}));
    // Nothing is said over the ball. The news waits and the game goes on.
    EXPECT_TRUE(said_since(before).empty());
    EXPECT_EQ(host->phase(), Phase::resolving);
    ASSERT_TRUE(advance_to_next_ball());
    // The news is said only after the ball is over and its words are heard.
    ASSERT_TRUE(advance_until([&] { return said_once("Carla entra en el salón."); }, 30000));
    EXPECT_EQ(speech.said.back().text, "Carla entra en el salón.");
    EXPECT_FALSE(speech.said.back().interrupt);
    // A throw begun over the news stops it: the power tone is Ana's to hear.
    ASSERT_EQ(speech.said.back().fate, Utterance::Fate::speaking);
    // Starting the throw leaves the news playing, but at the next check of the chatter it is cut.
    press(Key::space);
    ASSERT_EQ(host->phase(), Phase::charging);
    advance(HallChatter::RETRY_MS);
    EXPECT_EQ(speech.said.back().fate, Utterance::Fate::cut);

    // Chatter off: the hall keeps track of who is where, silently.
    host->settings().hall_chatter = false;
    const std::size_t quiet = speech.said.size();
    for (const auto& c : cases) deliver(hall::presence_message(c.event));
    deliver(hall::presence_message({"take_lane", 4, "Dani", 30, std::nullopt}));
    EXPECT_EQ(speech.said.size(), quiet);
    ASSERT_EQ(host->hall().others().count(4), 1u);
    EXPECT_EQ(host->hall().others().at(4).lane, 30);
    // Player 2's last event was leaving the hall, so they are gone from the others.
    EXPECT_EQ(host->hall().others().count(2), 0u);  // Beto left the hall
}

// A busy hall: fifty news arrive while the game's own words wait to be
// said. None is said before those words or keeps one of them waiting, the
// voice never holds more than one news item, and only the newest few are
// said, the first telling how many were dropped.
TEST_F(SharedHallTest, AFloodOfNewsNeverHoldsUpTheGamesOwnWordsAndStaysBounded) {
    boot();
    // The other player already holds lane 20 and this player joined them.
    enter_shared_hall({{2, "Beto", 20, 49, 20}});
    ASSERT_TRUE(advance_until_quiet());
    deliver(hall::shared_start_message({20, {{2, "Beto"}, {1, "Ana"}, {3, "Carla"}}, "facil", "barrio", "normal"}));
    ASSERT_TRUE(host->lane_game().shared());
    // Every news text holds "Vecino"; the game's own words never do.
    const auto is_news = [](const Utterance& u) { return contains(u.text, "Vecino"); };
    const auto live = [](const Utterance& u) {
        return u.fate == Utterance::Fate::speaking || u.fate == Utterance::Fate::waiting;
    };
    // Checks, at every point, that at most one news item is speaking or waiting, and that no game
    // words wait while news is speaking.
    const auto check = [&] {
        int news_in_voice = 0;
        bool news_speaking = false;
        bool own_waiting = false;
        for (const auto& u : speech.said) {
            if (is_news(u)) {
                news_in_voice += live(u) ? 1 : 0;
                news_speaking = news_speaking || u.fate == Utterance::Fate::speaking;
            } else {
                own_waiting = own_waiting || u.fate == Utterance::Fate::waiting;
            }
        }
        EXPECT_LE(news_in_voice, 1);
        EXPECT_FALSE(news_speaking && own_waiting) << "the game's words wait behind news";
    };
    // Steps 100 ms at a time, checking each step, and returns false once limit_ms pass without
    // done().
    const auto advance_checking = [&](const std::function<bool()>& done, int limit_ms) {
        for (int waited = 0; !done(); waited += 100) {
            if (waited >= limit_ms) return false;
            advance(100);
            check();
        }
        return true;
    };
    const auto news_speaking = [&] {
        return std::any_of(speech.said.begin(), speech.said.end(),
                           [&](const Utterance& u) { return is_news(u) && u.fate == Utterance::Fate::speaking; });
    };

    // Beto's whole frame and Ana's turn arrive at once, then the flood.
    deliver(hall::shared_turn_message({20, 2, 1}));
    deliver(hall::shared_result_message(ball(2, 1, {1, 2, 3}, 3)));
    deliver(hall::shared_result_message(ball(2, 1, {4, 5}, 5, true)));
    deliver(hall::shared_turn_message({20, 1, 1}));
    const char* const events[] = {"enter_hall", "strike", "spare", "take_lane", "game_over"};
    // Fifty news items cycle through five kinds; all but entries carry lane 25, and game ends
    // carry a score.
    for (int i = 0; i < 50; ++i) {
        const std::string event = events[i % 5];
        hall::PresenceEvent news{event, 10 + i, "Vecino " + std::to_string(i), std::nullopt, std::nullopt};
        if (event != "enter_hall") news.lane = 25;
        if (event == "game_over") news.score = 150;
        deliver(hall::presence_message(news));
        check();
    }
    // None is said while the game's words are pending.
    EXPECT_TRUE(std::none_of(speech.said.begin(), speech.said.end(), is_news));

    // The news follow once Ana's turn has been heard.
    ASSERT_TRUE(advance_checking([&] { return host->phase() == Phase::idle && news_speaking(); }, 90000))
        << ::testing::PrintToString(spoken());
    EXPECT_TRUE(said_once("Tu turno. Cuadro 1. Llevas 0."));
    // Carla drops out while news is being said: that is said at once.
    const std::size_t cut_news = speech.said.size() - 1;
    ASSERT_TRUE(is_news(speech.said[cut_news]));
    // A forfeit cuts the news and is said at once.
    deliver(hall::shared_forfeit_message({20, 3, "Carla"}));
    EXPECT_EQ(speech.said[cut_news].fate, Utterance::Fate::cut);
    EXPECT_EQ(speech.said.back().text, "Carla abandona la partida. Los demás siguen jugando.");
    EXPECT_EQ(speech.said.back().fate, Utterance::Fate::speaking);
    // Twenty seconds, checked at every step, for the rest to be heard.
    for (int waited = 0; waited < 20000; waited += 100) {
        advance(100);
        check();
    }

    std::vector<Utterance> news;
    for (const auto& u : speech.said) {
        if (is_news(u)) news.push_back(u);
        else EXPECT_EQ(u.fate, Utterance::Fate::ended) << u.text;  // all of the game's words heard
    }
    // Only the kept few were said, the first of them the one the forfeit cut.
    ASSERT_EQ(news.size(), HallChatter::MAX_PENDING);
    // The first news said carries the count of the 47 dropped, though it was cut partway.
    EXPECT_TRUE(contains(news[0].text, " Y 47 avisos más.")) << news[0].text;
    // The rest are heard in full, and none repeats the count.
    for (std::size_t i = 1; i < news.size(); ++i) {
        EXPECT_EQ(news[i].fate, Utterance::Fate::ended) << news[i].text;
        EXPECT_FALSE(contains(news[i].text, "avisos más")) << news[i].text;
    }
    EXPECT_EQ(host->phase(), Phase::idle);  // Ana still aims
}

TEST_F(SharedHallTest, StepsAndAHallGamesMarksAreSentOnlyToAServerThatKnowsThem) {
    // An old server never says `you`: nothing new is sent to it.
    boot();
    // Plain entry with no player number.
    enter_hall();
    press(Key::up);
    // Without a player number, steps and J send nothing, and J is silent.
    press(Key::j);
    EXPECT_TRUE(client().sent.empty());
    EXPECT_TRUE(spoken().empty());
    destroy_host();
    clients.clear();

    boot();
    enter_shared_hall();
    press(Key::up);
    press(Key::right);
    // Each step sends the new square.
    EXPECT_EQ(client().sent_lines(), (std::vector<std::string>{R"({"type": "move", "x": 20, "y": 6})",
                                                               R"({"type": "move", "x": 21, "y": 6})"}));
    press(Key::left);
    client().sent.clear();
    // From (20, 6) to the lane row, one move per step.
    press_times(Key::up, MP_LANE_ROW - 6);
    EXPECT_EQ(client().sent.size(), static_cast<std::size_t>(MP_LANE_ROW - 6));
    press(Key::enter);
    client().deliver(R"({"type": "enter_lane_ok", "lane": 20})");
    client().sent.clear();

    // A strike and a spare of the game alone are told; an open frame is not.
    RollInfo strike;
    // Built by hand and fed to the end of the shot announcement, so no ball has to be thrown.
    strike.roll_label = "strike";
    strike.frame_done = true;
    strike.pins_count = 10;
    RollInfo spare = strike;
    spare.roll_label = "spare";
    RollInfo open = strike;
    open.roll_label = "open";
    open.pins_count = 7;
    host->lane_game().finish_shot_announcement(strike);
    host->lane_game().finish_shot_announcement(open);
    host->lane_game().finish_shot_announcement(spare);
    // Strikes and spares are told to the hall; an open frame is not.
    EXPECT_EQ(client().sent_lines(),
              (std::vector<std::string>{R"({"type": "lane_event", "lane": 20, "event": "strike"})",
                                        R"({"type": "lane_event", "lane": 20, "event": "spare"})"}));
    // The end of the game tells its score.
    client().sent.clear();
    ASSERT_TRUE(advance_to_next_ball());
    bowl_until_game_complete();
    const auto over = sent_of("lane_event");
    ASSERT_FALSE(over.empty());
    // The end of the game tells the final score, the same as the game's total.
    EXPECT_EQ(over.back().value("event", ""), "game_over");
    EXPECT_EQ(over.back().value("score", -1), host->lane_game().state().score().total);
}

TEST_F(SharedHallTest, OthersFootstepsArePannedAndFadeWithDistanceAndCNamesWhoIsNear) {
    boot();
    // The player stands at (20, 5). Another player walks; a third stands far north at (20, 40).
    enter_shared_hall({{2, "Beto", 22, 5, std::nullopt}, {3, "Carla", 20, 40, 20}});
    // Ana stands at (20, 5).
    struct Case {
        int x, y;
        // Only the sign is checked, not the exact pan.
        double pan;      // expected sign: -1 left, 0 centre, 1 right
        bool heard;
    };
    const Case cases[] = {
        {20, 6, 0, true}, {17, 5, -1, true}, {26, 8, 1, true}, {32, 17, 1, true}, {8, 5, -1, true},
        {33, 5, 0, false}, {20, 18, 0, false},
    };
    std::vector<double> gains;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        audio.calls.clear();
        deliver(hall::footstep_message({2, "Beto", c.x, c.y}));
        const auto steps = audio.of_kind("footstep");
        ASSERT_EQ(steps.size(), c.heard ? 1u : 0u);
        if (!c.heard) continue;
        if (c.pan < 0) EXPECT_LT(steps[0].pan, 0.0);
        else if (c.pan > 0) EXPECT_GT(steps[0].pan, 0.0);
        else EXPECT_DOUBLE_EQ(steps[0].pan, 0.0);
        EXPECT_GT(steps[0].gain, 0.0);
        // Others' steps are always softer than the player's own at 0.18.
        EXPECT_LT(steps[0].gain, 0.18);  // softer than Ana's own
        gains.push_back(steps[0].gain);
    }
    // One cell, three, six, twelve away: each fainter than the one before.
    ASSERT_EQ(gains.size(), 5u);
    EXPECT_GT(gains[0], gains[1]);
    EXPECT_GT(gains[1], gains[2]);
    EXPECT_GT(gains[2], gains[4]);
    // The two steps 12 away are equally loud, though their row gaps differ.
    EXPECT_DOUBLE_EQ(gains[3], gains[4]);

    // C: Beto walked to (21, 7); Carla stands far north.
    deliver(hall::footstep_message({2, "Beto", 21, 7}));
    press(Key::c);
    EXPECT_EQ(last_spoken(), "Estás en la casilla columna 20, fila 5. Cerca de ti: Beto, 2 al norte y 1 al este.");
    deliver(hall::presence_message({"enter_hall", 4, "Dani", std::nullopt, std::nullopt}));  // at the spawn
    // Near players are listed nearest first: one just arrived at the spawn, on the player's own
    // square, before the one 2 north and 1 east.
    press(Key::c);
    // The player far north is not named.
    EXPECT_EQ(last_spoken(),
              "Estás en la casilla columna 20, fila 5. Cerca de ti: Dani, justo acá; Beto, 2 al norte y 1 al este.");

    // At the lane the others' steps are not played.
    hold_lane(10);
    audio.calls.clear();
    // While holding a lane, others' steps are not played.
    deliver(hall::footstep_message({2, "Beto", 11, 48}));
    EXPECT_EQ(audio.count("footstep"), 0);
}

TEST_F(SharedHallTest, AStepBehindIsTheMuffledStepWithThePanAndLoudnessOfItsMirrorInFront) {
    boot();
    enter_shared_hall({{2, "Beto", 22, 5, std::nullopt}});
    // Ana stands at (20, 5) facing north; each step is delivered once north
    // of her (in front) and once as far south (behind).
    struct Offset {
        int dx, dy;
    };
    const Offset offsets[] = {{0, 1}, {-3, 3}, {4, 2}, {1, 5}};
    for (const auto& o : offsets) {
        SCOPED_TRACE(std::to_string(o.dx) + "," + std::to_string(o.dy));
        audio.calls.clear();
        deliver(hall::footstep_message({2, "Beto", 20 + o.dx, 5 + o.dy}));
        // The same step reflected south of the player, the same distance behind.
        deliver(hall::footstep_message({2, "Beto", 20 + o.dx, 5 - o.dy}));
        const auto steps = audio.of_kind("footstep");
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_FALSE(steps[0].behind);
        EXPECT_TRUE(steps[1].behind);
        // A step behind keeps its mirror's pan and loudness, and is only marked as behind.
        EXPECT_DOUBLE_EQ(steps[1].pan, steps[0].pan);
        EXPECT_DOUBLE_EQ(steps[1].gain, steps[0].gain);
        EXPECT_GT(steps[0].gain, 0.0);
    }
    // Level with her is not behind; and "behind" follows her, not the hall.
    audio.calls.clear();
    // Level with the player, on the same row, is not behind.
    deliver(hall::footstep_message({2, "Beto", 17, 5}));
    // Ten steps north move the player to (20, 15), so "behind" is measured from the new row.
    press_times(Key::up, 10);  // Ana now at (20, 15)
    deliver(hall::footstep_message({2, "Beto", 20, 9}));
    deliver(hall::footstep_message({2, "Beto", 20, 16}));
    const auto steps = audio.of_kind("footstep");
    // The first step is the level one, then the player's ten, then two more: row 9 is behind and
    // row 16 is in front.
    ASSERT_EQ(steps.size(), 13u);  // her ten and Beto's three
    EXPECT_FALSE(steps[0].behind);
    EXPECT_TRUE(steps[11].behind);
    EXPECT_FALSE(steps[12].behind);
}

TEST_F(SharedHallTest, AskingToJoinAnOccupiedLaneAndEveryAnswer) {
    boot();
    enter_shared_hall({{2, "Beto", 20, 49, 20}});
    press_times(Key::up, MP_LANE_ROW - MP_SPAWN.second);
    press(Key::enter);
    // Refused, and the lane is held by a known player, so the message names them and offers J.
    client().deliver(R"({"type": "enter_lane_denied", "lane": 20})");
    EXPECT_EQ(last_spoken(), "Está ocupado. Lo ocupa Beto: pulsa J para pedirle unirte a su partida.");
    // The hall's help now mentions J as well.
    EXPECT_NE(host->hall().help_text().find("pulsa J para pedirle unirte"), std::string::npos);

    struct Case {
        std::string reason;
        std::string said;
    };
    const Case cases[] = {
        {"refused", "No te aceptaron en el carril 3."},
        {"full", "En el carril 3 ya juegan cuatro, no hay lugar."},
        {"started", "La partida del carril 3 ya empezó."},
        {"no_game", "En el carril 3 no juega nadie: pulsa Enter para jugar ahí."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        client().sent.clear();
        // J asks to join the lane last refused.
        press(Key::j);
        EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "join_request", "lane": 20})"});
        EXPECT_EQ(last_spoken(), "Le pides a Beto unirte a su partida en el carril 3. Espera su respuesta.");
        // While a join request is pending, a second J sends nothing and says so.
        press(Key::j);  // one request at a time
        EXPECT_EQ(client().sent.size(), 1u);
        EXPECT_EQ(last_spoken(), "Ya pediste unirte al carril 3. Espera la respuesta.");
        // Each refusal reason has its own sentence, and all of them end the pending request.
        deliver(hall::join_refused_message({20, c.reason}));
        EXPECT_EQ(last_spoken(), c.said);
        EXPECT_FALSE(host->hall().join_pending());
    }

    // Accepted: Ana waits in the party, in the hall, and J takes her out.
    press(Key::j);
    // Accepted: the lane's party arrives with its holder and members, and the player waits in the
    // hall.
    deliver(hall::lane_party_message({20, 2, {{2, "Beto"}, {1, "Ana"}}}));
    EXPECT_EQ(last_spoken(), "Beto te aceptó en el carril 3. Espera a que empiece la partida; J deja el grupo.");
    EXPECT_EQ(host->phase(), Phase::in_hall);
    ASSERT_TRUE(host->hall().party().has_value());
    deliver(hall::lane_party_message({20, 2, {{2, "Beto"}, {1, "Ana"}, {3, "Carla"}}}));
    // A later party message with one more member announces that member.
    EXPECT_EQ(last_spoken(), "Carla se une al grupo del carril 3.");
    client().sent.clear();
    // J in a party sends shared_leave and leaves it.
    press(Key::j);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "shared_leave", "lane": 20})"});
    EXPECT_EQ(last_spoken(), "Dejaste el grupo del carril 3.");
    EXPECT_FALSE(host->hall().party().has_value());
}

TEST_F(SharedHallTest, TheHolderHearsTheRequestAnswersWithSOrNAndStartsTheSharedGameWithJ) {
    boot();
    enter_shared_hall();
    hold_lane(20);
    // A holder with no party members hears so, and nothing is sent.
    press(Key::j);
    EXPECT_EQ(last_spoken(), "Todavía no se unió nadie a tu carril.");
    EXPECT_TRUE(client().sent.empty());
    // S with no request pending is ignored.
    press(Key::s);  // nobody asked: S means nothing, the game goes on
    EXPECT_TRUE(client().sent.empty());
    EXPECT_EQ(host->phase(), Phase::idle);

    throw_ball();
    const std::size_t before = speech.said.size();
    // Two requests arrive during a ball; only the first is said.
    deliver(hall::join_asked_message({20, 2, "Beto"}));
    deliver(hall::join_asked_message({20, 3, "Carla"}));
    ASSERT_EQ(said_since(before).size(), 1u);  // the second waits for the first's answer
    EXPECT_EQ(said_since(before)[0].text, "Beto pide unirse a tu carril. Pulsa S para aceptar o N para rechazar.");
    // The request does not cut the game's words.
    EXPECT_FALSE(said_since(before)[0].interrupt);
    EXPECT_EQ(host->phase(), Phase::resolving);

    // N refuses the first. The refusal is said, then the waiting request.
    press(Key::n);
    EXPECT_EQ(client().sent_lines(),
              std::vector<std::string>{R"({"type": "join_answer", "lane": 20, "player": 2, "accept": false})"});
    EXPECT_EQ(spoken()[spoken().size() - 2], "Rechazaste a Beto.");
    EXPECT_EQ(last_spoken(), "Carla pide unirse a tu carril. Pulsa S para aceptar o N para rechazar.");
    client().sent.clear();
    // S accepts, naming that player.
    press(Key::s);
    EXPECT_EQ(client().sent_lines(),
              std::vector<std::string>{R"({"type": "join_answer", "lane": 20, "player": 3, "accept": true})"});
    // The holder's first party is the one Carla made.
    deliver(hall::lane_party_message({20, 1, {{1, "Ana"}, {3, "Carla"}}}));
    EXPECT_EQ(last_spoken(), "Carla se une a tu carril. Pulsa J para empezar la partida compartida.");

    // A request left unanswered past the server's limit is not answered later.
    deliver(hall::join_asked_message({20, 4, "Dani"}));
    // The request's time limit passes without an answer.
    advance(static_cast<int>(MP_JOIN_ASK_TIMEOUT * 1000));
    client().sent.clear();
    // An answer after the time limit sends nothing.
    press(Key::n);
    EXPECT_TRUE(client().sent.empty());

    host->settings().difficulty = "dificil";
    // The difficulty setting at the moment of J goes with the start.
    press(Key::j);
    EXPECT_EQ(client().sent_lines(),
              std::vector<std::string>{R"({"type": "shared_begin", "lane": 20, "difficulty": "dificil"})"});
    // A second J before the server answers sends no second start; after an
    // error (the start was refused) J asks again.
    client().sent.clear();
    // While a start is unanswered, J only says to wait.
    press(Key::j);
    EXPECT_TRUE(client().sent.empty());
    EXPECT_EQ(last_spoken(), "Empezando la partida compartida; espera un momento.");
    // An error answer ends the pending start, and J sends again.
    deliver(Json{{"type", "error"}, {"message", "no se pudo empezar"}});
    press(Key::j);
    EXPECT_EQ(client().sent.size(), 1u);
    // A start the server never answers is given up after its time, said,
    // and J asks again.
    advance(MP_BEGIN_ANSWER_MS - 1);
    press(Key::j);
    EXPECT_EQ(client().sent.size(), 1u);
    // At the limit the start is given up and that is said.
    advance(1);
    EXPECT_EQ(last_spoken(), "El servidor del salón no respondió. Pulsa J para intentarlo de nuevo.");
    // Then J sends another start.
    press(Key::j);
    EXPECT_EQ(client().sent.size(), 2u);
}

TEST_F(SharedHallTest, ASharedGameFollowsTheServersBallsAndIsRecordedWithTheOpponent) {
    boot();
    enter_shared_hall();
    hold_lane(20);
    start_shared_game();
    LaneGame& game = host->lane_game();
    // Two players, each with the lane condition and difficulty from the start message.
    EXPECT_EQ(game.player_count(), 2u);
    EXPECT_EQ(game.player_state(0).lane_condition, "seca");
    EXPECT_EQ(game.player_state(1).difficulty->id, "normal");
    EXPECT_TRUE(starts_with(last_spoken(), "Comienza la partida compartida del carril 3 en ")) << last_spoken();
    EXPECT_EQ(host->phase(), Phase::waiting_turn);
    // The game waits for the server's turn message, and the throw key does nothing before it.
    press(Key::space);  // nobody's turn yet
    EXPECT_EQ(host->phase(), Phase::waiting_turn);

    // Ana's frames: 7 and 2; Beto's: strikes. Ten frames each.
    int ana = 0;
    for (int f = 1; f <= 10; ++f) {
        SCOPED_TRACE(f);
        deliver(hall::shared_turn_message({20, 1, f}));
        // The turn for player 1 makes this player aim; game.turn() is index 0.
        advance(10);
        ASSERT_EQ(host->phase(), Phase::idle);
        EXPECT_EQ(game.turn(), 0u);
        client().sent.clear();
        throw_ball();
        const auto throws = sent_of("shared_throw");
        ASSERT_EQ(throws.size(), 1u);
        EXPECT_EQ(throws[0].value("lane", 0), 20);
        EXPECT_EQ(throws[0].value("style", ""), game.state().style->id);
        // The throw is sent with its style, power and swing error. No result is worked out here.
        EXPECT_EQ(throws[0].value("power", -1.0), game.lane_throw().charge_power());
        EXPECT_EQ(throws[0].value("swing_error", -2.0), game.lane_throw().last_swing_error());
        // No pins fall until the server says which.
        EXPECT_EQ(game.state().rolls.size(), static_cast<std::size_t>(2 * (f - 1)));
        ana += 7;
        deliver(hall::shared_result_message(ball(1, f, {1, 2, 3, 4, 5, 6, 7}, ana)));
        advance(5000);
        // A second ball in the same frame needs no new turn message.
        ASSERT_EQ(host->phase(), Phase::idle);  // Ana's second ball, no turn needed
        throw_ball();
        ana += 2;
        // Pin 1 is down already: only 8 and 9 count, and 10 still stands.
        deliver(hall::shared_result_message(ball(1, f, {8, 9, 1}, ana, true, f == 10)));
        advance(5000);
        EXPECT_EQ(host->phase(), Phase::waiting_turn);
        // Each frame adds 9.
        EXPECT_EQ(game.player_state(0).score().total, 9 * f);

        const std::size_t before = speech.said.size();
        deliver(hall::shared_turn_message({20, 2, f}));
        ASSERT_FALSE(said_since(before).empty());
        EXPECT_TRUE(starts_with(said_since(before)[0].text, "Turno de Beto. Cuadro " + std::to_string(f) + "."));
        // During the other player's turn the throw key sends nothing.
        press(Key::space);  // not Ana's ball
        EXPECT_EQ(sent_of("shared_throw").size(), 2u);
        // Three strikes in the tenth frame, and one in each earlier frame.
        const int balls = f == 10 ? 3 : 1;
        for (int b = 0; b < balls; ++b) {
            deliver(hall::shared_result_message(
                ball(2, f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, f < 10 || b == 2, f == 10 && b == 2)));
            advance(4500);
        }
        bool heard = false;
        for (const auto& u : said_since(before)) heard = heard || starts_with(u.text, "Beto: Strike");
        EXPECT_TRUE(heard);
    }
    EXPECT_EQ(game.player_state(0).score().total, 90);
    EXPECT_EQ(game.player_state(1).score().total, 300);
    EXPECT_TRUE(game.player_state(1).game_over);
    // Every one of Beto's balls was heard.
    EXPECT_EQ(std::count_if(audio.calls.begin(), audio.calls.end(),
                            [](const AudioCall& c) { return c.kind == "one_shot" && c.name == "strike"; }),
              12);
    // Nothing is recorded until the server ends the game.
    EXPECT_FALSE(has_record("history.json"));

    client().sent.clear();
    // Each entry holds a player number, name, score, place, and whether they forfeited.
    deliver(hall::shared_over_message({20, {{1, "Ana", 90, 2, false}, {2, "Beto", 300, 1, false}}}));
    EXPECT_EQ(host->phase(), Phase::game_complete);
    // Ana stays in the lane's party, for another game.
    EXPECT_TRUE(client().sent.empty());
    EXPECT_TRUE(said_once("¡Gana Beto! Primer puesto: Beto, con 300 puntos. Segundo puesto: Ana, con 90 puntos."));
    const auto history = Json::parse(read_file("history.json"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("total_score", -1), 90);
    EXPECT_EQ(history[0].value("multiplayer", false), true);
    EXPECT_EQ(history[0].value("players", 0), 2);
    EXPECT_EQ(history[0].value("place", 0), 2);
    EXPECT_EQ(history[0].value("difficulty", ""), "normal");
    // The record keeps the player's own total and place, the player count and difficulty, and the
    // other names.
    EXPECT_EQ(history[0]["opponents"], Json::array({"Beto"}));

    // Escape leaves the party for the hall.
    press(Key::escape);
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "shared_leave", "lane": 20})"});
    EXPECT_FALSE(host->hall().party().has_value());
    EXPECT_TRUE(starts_with(last_spoken(), "Dejaste el grupo del carril 3. Volviste al salón multijugador"))
        << last_spoken();
    // Word of the party she has left, crossing her leave, changes nothing.
    deliver(hall::lane_party_message({20, 2, {{2, "Beto"}}}));
    EXPECT_FALSE(host->hall().party().has_value());
}

TEST_F(SharedHallTest, ResultsThatComeWhileABallIsHeardWaitTheirTurnAndForfeitsAreSaid) {
    boot();
    // Ana joined Beto's lane: she is second.
    enter_shared_hall({{2, "Beto", 20, 49, 20}});
    deliver(hall::shared_start_message({20, {{2, "Beto"}, {1, "Ana"}, {3, "Carla"}}, "facil", "barrio", "normal"}));
    LaneGame& game = host->lane_game();
    ASSERT_TRUE(game.shared());
    // This player is second in the start's order, so owner() is index 1.
    EXPECT_EQ(game.owner(), 1u);
    // Beto's whole frame and Ana's turn arrive at once.
    deliver(hall::shared_turn_message({20, 2, 1}));
    deliver(hall::shared_result_message(ball(2, 1, {1, 2, 3}, 3)));
    deliver(hall::shared_result_message(ball(2, 1, {4, 5}, 5, true)));
    deliver(hall::shared_turn_message({20, 1, 1}));
    EXPECT_EQ(host->phase(), Phase::resolving);
    // The first result is being heard. The second waits, and the phase is resolving.
    EXPECT_EQ(game.player_state(0).rolls.size(), 1u);  // the second ball waits for the first to be heard
    // After about four seconds the second result is applied.
    advance(4100);
    EXPECT_EQ(game.player_state(0).rolls.size(), 2u);
    EXPECT_NE(host->phase(), Phase::idle);
    advance(4000);
    EXPECT_EQ(host->phase(), Phase::idle);
    // Once both are heard, the turn passes to index 1, this player.
    EXPECT_EQ(game.turn(), 1u);
    EXPECT_EQ(game.player_state(0).score().total, 5);
    const auto said = spoken();
    // Three pins down is said with the pins still standing.
    EXPECT_NE(std::find(said.begin(), said.end(), "Beto: Tres. Quedan 4, 5, 6, 7, 8, 9 y 10."), said.end());
    EXPECT_NE(std::find_if(said.begin(), said.end(),
                           [](const std::string& t) { return starts_with(t, "Tu turno. Cuadro 1. Llevas 0."); }),
              said.end());

    // Carla drops out while Ana aims.
    deliver(hall::shared_forfeit_message({20, 3, "Carla"}));
    EXPECT_EQ(last_spoken(), "Carla abandona la partida. Los demás siguen jugando.");
    // The forfeit is said without cutting in.
    EXPECT_FALSE(speech.said.back().interrupt);

    // Escape while Beto bowls: Ana leaves the shared game, unrecorded.
    throw_ball();
    // Two empty balls end this player's frame, then the turn passes.
    deliver(hall::shared_result_message(ball(1, 1, {}, 0)));
    advance(5000);
    throw_ball();
    deliver(hall::shared_result_message(ball(1, 1, {}, 0, true)));
    advance(5000);
    deliver(hall::shared_turn_message({20, 2, 2}));
    ASSERT_EQ(host->phase(), Phase::waiting_turn);
    client().sent.clear();
    // Escape while waiting for a turn forfeits with shared_leave and returns to the hall,
    // unrecorded.
    press(Key::escape);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "shared_leave", "lane": 20})"});
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_TRUE(starts_with(last_spoken(), "Abandonaste la partida compartida. Volviste al salón multijugador"))
        << last_spoken();
    EXPECT_FALSE(has_record("history.json"));
    // The game's later word reaches nobody.
    deliver(hall::shared_result_message(ball(2, 2, {1}, 6)));
    advance(5000);
    EXPECT_EQ(host->phase(), Phase::in_hall);
}

TEST_F(SharedHallTest, TheEndNamesWhoLeftAndTiesAsTheServerRanksThem) {
    boot();
    enter_shared_hall();
    hold_lane(20);
    // Three players on the held lane, and the third forfeits before the end.
    deliver(hall::shared_start_message({20, {{1, "Ana"}, {2, "Beto"}, {3, "Carla"}}, "facil", "barrio", "normal"}));
    deliver(hall::shared_forfeit_message({20, 3, "Carla"}));
    // The first two share place 1 and the forfeiter is ranked 3.
    deliver(hall::shared_over_message(
        {20, {{1, "Ana", 0, 1, false}, {2, "Beto", 0, 1, false}, {3, "Carla", 0, 3, true}}}));
    EXPECT_EQ(host->phase(), Phase::game_complete);
    // A tie is said as such, and the forfeiter is named apart.
    EXPECT_TRUE(said_once("¡Empate en el primer puesto entre Ana y Beto! Primer puesto, empatados: Ana y Beto, con 0 "
                          "puntos cada uno. Abandonó Carla."));
    const auto history = Json::parse(read_file("history.json"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].value("place", 0), 1);
    // The record keeps place 1 and both other names, the forfeiter included.
    EXPECT_EQ(history[0]["opponents"], Json::array({"Beto", "Carla"}));
}

TEST_F(SharedHallTest, ThePartyStaysAfterASharedGameAndItsHolderStartsAnotherWithJ) {
    const std::string together =
        "El grupo sigue junto en el carril 3: pulsa J para jugar otra partida, o Escape para volver al salón.";
    boot();
    enter_shared_hall();
    hold_lane(20);
    // The holder's party has three members when the game starts.
    deliver(hall::lane_party_message({20, 1, {{1, "Ana"}, {2, "Beto"}, {3, "Carla"}}}));
    deliver(hall::shared_start_message({20, {{1, "Ana"}, {2, "Beto"}, {3, "Carla"}}, "facil", "barrio", "normal"}));
    client().sent.clear();
    // Carla leaves, then the game ends.
    deliver(hall::shared_forfeit_message({20, 3, "Carla"}));
    // After the forfeit the party has two members.
    deliver(hall::lane_party_message({20, 1, {{1, "Ana"}, {2, "Beto"}}}));
    // J does nothing before the game's end.
    press(Key::j);  // the game is not over: J is nothing
    deliver(hall::shared_over_message(
        {20, {{1, "Ana", 0, 1, false}, {2, "Beto", 0, 1, false}, {3, "Carla", 0, 3, true}}}));
    ASSERT_EQ(host->phase(), Phase::game_complete);
    EXPECT_TRUE(client().sent.empty());
    // At the end the card's keys are said, followed by the party's offer of another game.
    EXPECT_TRUE(said_once(std::string(SHARED_GAME_CARD_KEYS) + " " + together));
    // Any other key says so again; nothing leaves.
    press(Key::space);
    EXPECT_EQ(last_spoken(), together);
    EXPECT_EQ(host->phase(), Phase::game_complete);
    EXPECT_TRUE(client().sent.empty());

    host->settings().difficulty = "normal";
    press(Key::j);
    // J at a party's end asks for another game with the current difficulty.
    EXPECT_EQ(client().sent_lines(),
              std::vector<std::string>{R"({"type": "shared_begin", "lane": 20, "difficulty": "normal"})"});
    deliver(hall::shared_start_message({20, {{1, "Ana"}, {2, "Beto"}}, "normal", "barrio", "seca"}));
    LaneGame& game = host->lane_game();
    EXPECT_EQ(game.player_count(), 2u);
    // The new start resets the game: no rolls.
    EXPECT_EQ(game.player_state(0).rolls.size(), 0u);
    EXPECT_EQ(host->phase(), Phase::waiting_turn);
    EXPECT_TRUE(starts_with(speech.said.back().text, "Comienza otra partida compartida del carril 3 en "))
        << last_spoken();
    // The start waits for the last ranking to end instead of cutting it.
    EXPECT_FALSE(speech.said.back().interrupt);  // the last ranking is heard to its end
    deliver(hall::shared_turn_message({20, 1, 1}));
    advance(10);
    EXPECT_EQ(host->phase(), Phase::idle);

    // The second game is recorded as well, and Escape at its end leaves.
    deliver(hall::shared_over_message({20, {{1, "Ana", 0, 1, false}, {2, "Beto", 0, 1, false}}}));
    ASSERT_EQ(host->phase(), Phase::game_complete);
    // Each shared game gets its own history entry.
    EXPECT_EQ(Json::parse(read_file("history.json")).size(), 2u);
    client().sent.clear();
    press(Key::escape);
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "shared_leave", "lane": 20})"});
    EXPECT_EQ(host->phase(), Phase::in_hall);
    // Beto's start of a third game crossed her leave: it does not pull her back.
    deliver(hall::shared_start_message({20, {{2, "Beto"}, {1, "Ana"}}, "normal", "barrio", "seca"}));
    deliver(hall::shared_turn_message({20, 1, 1}));
    EXPECT_EQ(host->phase(), Phase::in_hall);
    EXPECT_FALSE(host->hall().shared_playing());
}

TEST_F(SharedHallTest, AMemberHearsWhoMayStartTheNextGameWhichWaitsForTheEndOfTheLast) {
    boot();
    // Ana joined Beto's lane; Carla too.
    enter_shared_hall({{2, "Beto", 20, 49, 20}, {3, "Carla", 20, 48, std::nullopt}});
    const hall::SharedStart start{20, {{2, "Beto"}, {1, "Ana"}, {3, "Carla"}}, "facil", "barrio", "normal"};
    // The party with player 2 as holder, matching the start.
    deliver(hall::lane_party_message({20, 2, start.players}));
    deliver(hall::shared_start_message(start));
    const hall::SharedOver even{20, {{2, "Beto", 0, 1, false}, {1, "Ana", 0, 1, false}, {3, "Carla", 0, 1, false}}};
    deliver(hall::shared_over_message(even));
    ASSERT_EQ(host->phase(), Phase::game_complete);
    // A member is told who may start the next game.
    EXPECT_TRUE(said_once(std::string(SHARED_GAME_CARD_KEYS) +
                          " El grupo sigue junto en el carril 3: Beto puede empezar otra partida. Pulsa Escape para "
                          "volver al salón."));
    client().sent.clear();
    // A member's J only says who may start.
    press(Key::j);
    EXPECT_EQ(last_spoken(), "Solo Beto puede empezar otra partida.");
    EXPECT_TRUE(client().sent.empty());

    // Beto starts the next game, and one more right after its end: the
    // third's start reaches Ana while Beto's last ball is still heard.
    deliver(hall::shared_start_message(start));
    deliver(hall::shared_turn_message({20, 2, 1}));
    const std::size_t before = speech.said.size();
    // The ball, the end, a new start and its turn arrive together while the strike is heard.
    deliver(hall::shared_result_message(ball(2, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, true)));
    deliver(hall::shared_over_message(
        {20, {{2, "Beto", 10, 1, false}, {1, "Ana", 0, 2, false}, {3, "Carla", 0, 2, false}}}));
    deliver(hall::shared_start_message(start));
    deliver(hall::shared_turn_message({20, 2, 1}));
    EXPECT_EQ(host->phase(), Phase::resolving);
    // The old game is recorded only after its last ball is heard.
    EXPECT_EQ(Json::parse(read_file("history.json")).size(), 1u);
    // The new game begins once the old one's words are out. The new game's rolls are empty.
    ASSERT_TRUE(advance_until([this] { return host->lane_game().player_state(0).rolls.empty(); }, 20000));
    EXPECT_EQ(Json::parse(read_file("history.json")).size(), 2u);
    EXPECT_EQ(host->phase(), Phase::waiting_turn);
    // The ball, the ranking, then the new start; the old end's keys are not said.
    std::vector<std::string> heard;
    for (const auto& u : said_since(before)) heard.push_back(u.text);
    auto first = [&](const std::string& piece) {
        return std::find_if(heard.begin(), heard.end(), [&](const auto& t) { return contains(t, piece); });
    };
    // The strike, then the ranking, then the new start, in that order.
    const auto start_at = first("Comienza otra partida compartida");
    ASSERT_NE(start_at, heard.end());
    EXPECT_LT(first("Beto: Strike"), first("¡Gana Beto!"));
    EXPECT_LT(first("¡Gana Beto!"), start_at);
    // With a next game already started, the old end's offer is not said.
    EXPECT_EQ(first("El grupo sigue junto"), heard.end());
    EXPECT_TRUE(starts_with(heard.back(), "Turno de Beto. Cuadro 1.")) << heard.back();

    // After that game Beto, then Carla, leave: the lane passes to Ana, alone,
    // and any key takes her back to the hall, freeing it.
    deliver(hall::shared_over_message(even));
    ASSERT_EQ(host->phase(), Phase::game_complete);
    // Player 2 leaves and the party's holder becomes player 1, this player.
    deliver(hall::lane_party_message({20, 1, {{1, "Ana"}, {3, "Carla"}}}));
    EXPECT_EQ(spoken()[spoken().size() - 2], "Beto deja el grupo del carril 3.");
    EXPECT_EQ(last_spoken(), "Ahora el carril 3 es tuyo: pulsa J para empezar otra partida.");
    // Alone in the party, any key returns to the hall.
    deliver(hall::lane_party_message({20, 1, {{1, "Ana"}}}));
    EXPECT_EQ(last_spoken(), "Te quedaste solo en el carril 3. Pulsa cualquier tecla para volver al salón.");
    client().sent.clear();
    press(Key::space);
    EXPECT_EQ(host->phase(), Phase::in_hall);
    // Leaving frees the lane with shared_leave, and that is said.
    EXPECT_EQ(client().sent_lines(), std::vector<std::string>{R"({"type": "shared_leave", "lane": 20})"});
    EXPECT_TRUE(starts_with(last_spoken(), "Carril 3 liberado. Volviste al salón multijugador")) << last_spoken();
}

TEST_F(SharedHallTest, AnOwnBallTheServerNeverAnswersEndsTheVisitAfterItsGraceAndALateResultChangesNothing) {
    const std::string unanswered =
        "El servidor del salón no respondió a tu tirada. Abandonas la partida compartida y vuelves al menú "
        "principal.";
    boot();
    enter_shared_hall();
    hold_lane(20);
    start_shared_game();
    LaneGame& game = host->lane_game();
    deliver(hall::shared_turn_message({20, 1, 1}));
    advance(10);

    // A prompt answer, then one a millisecond inside the grace: both are
    // played out, and each ball's grace is its own.
    throw_ball();
    deliver(hall::shared_result_message(ball(1, 1, {1, 2, 3}, 3)));
    advance(5000);
    ASSERT_EQ(host->phase(), Phase::idle);
    throw_ball();
    // Each ball waits its own roll time plus SHARED_RESULT_GRACE_MS for the server's result.
    const int wait = game.lane_throw().roll_travel_ms() + SHARED_RESULT_GRACE_MS;
    // The result arrives one millisecond inside the grace and is still played.
    advance(wait - 1);
    EXPECT_EQ(host->phase(), Phase::resolving);
    deliver(hall::shared_result_message(ball(1, 1, {4, 5}, 5, true)));
    advance(5000);
    // Both results were applied: 3 pins, then 2.
    EXPECT_EQ(game.player_state(0).rolls, (std::vector<int>{3, 2}));
    // The other player forfeits, so the next turn is this player's again.
    deliver(hall::shared_forfeit_message({20, 2, "Beto"}));
    deliver(hall::shared_turn_message({20, 1, 2}));
    advance(10);
    ASSERT_EQ(host->phase(), Phase::idle);

    // The next ball is never answered: nothing gives up before its grace.
    client().sent.clear();
    throw_ball();
    const int second_wait = game.lane_throw().roll_travel_ms() + SHARED_RESULT_GRACE_MS;
    const std::size_t before = speech.said.size();
    // One millisecond short of the grace: still resolving, only the throw sent, and the connection
    // open.
    advance(second_wait - 1);
    EXPECT_EQ(host->phase(), Phase::resolving);
    EXPECT_EQ(sent_types(), std::vector<std::string>{"shared_throw"});
    EXPECT_FALSE(client().closed);
    audio.calls.clear();
    // At the grace's end the roll stops. shared_leave and bye are sent, and the connection is
    // closed.
    advance(1);
    // The roll stops, the server hears the forfeit and the goodbye, and the
    // player hears why the game ended before the menu.
    EXPECT_EQ(audio.count("stop_roll"), 1);
    EXPECT_EQ(sent_types(), (std::vector<std::string>{"shared_throw", "shared_leave", "bye"}));
    EXPECT_EQ(sent_of("shared_leave").at(0).value("lane", 0), 20);
    EXPECT_TRUE(client().closed);
    EXPECT_EQ(host->phase(), Phase::menu);
    ASSERT_GT(speech.said.size(), before);
    EXPECT_EQ(said_since(before).front().text, unanswered);
    // Why the game ended is said first, without cutting in, and the menu follows.
    EXPECT_FALSE(said_since(before).front().interrupt);
    ASSERT_TRUE(advance_until_quiet());
    EXPECT_TRUE(starts_with(last_spoken(), MENU_INTRO)) << last_spoken();

    // The answer arriving late, and the rest of the game, find nobody.
    const std::size_t quiet = speech.said.size();
    // Late messages reach nobody: nothing said, no rolls added, no record, and nothing more sent.
    deliver(hall::shared_result_message(ball(1, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 15, true)));
    deliver(hall::shared_turn_message({20, 1, 3}));
    deliver(hall::shared_over_message({20, {{1, "Ana", 15, 1, false}, {2, "Beto", 0, 2, true}}}));
    advance(10000);
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(speech.said.size(), quiet);
    EXPECT_EQ(game.player_state(0).rolls, (std::vector<int>{3, 2}));
    EXPECT_FALSE(has_record("history.json"));
    EXPECT_EQ(client().sent.size(), 3u);
}

}  // namespace
