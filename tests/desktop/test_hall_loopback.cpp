// Two players' hosts in one program meet on the real hall server over
// loopback, each through the desktop's network client: the walk-in, a lane
// claimed and refused, and a whole shared game heard alike by both.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/multiplayer_client.h"
#include "desktop/network_hall_client.h"
#include "support/hall_server_process.h"
#include "support/host_fixture.h"

namespace {

using Json = nlohmann::ordered_json;

using hall_test::HallServerProcess;

class HallLoopbackTest : public HostFixture {
protected:
    // The desktop's hall connection, its callbacks posted to the test's
    // scheduler.
    std::function<std::shared_ptr<HallClient>()> network_hall() {
        return [this] { return std::make_shared<NetworkHallClient>(std::make_shared<MultiplayerClient>(scheduler)); };
    }
    // A second player's host in the same program, on the same scheduler.
    struct Player {
        RecordingAudio audio;
        RecordingSpeech speech;
        MemoryRecordStore records;
        TestHost* host = nullptr;
        ~Player() { delete host; }
    };

    // Runs network callbacks until `done` holds; false after 5 s.
    bool pump_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            scheduler.run_posted();
            if (done()) return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            scheduler.wait_for_post(left);
        }
    }
    // As pump_until, while the manual clock runs on (100 ms a round): news of
    // the hall waits until the listener's voice is quiet.
    bool pump_and_advance_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            scheduler.run_posted();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            scheduler.advance(100);
            scheduler.wait_for_post(std::chrono::milliseconds(2));
        }
    }
    // Whether `voice` said something holding `piece`.
    static bool said(const RecordingSpeech& voice, const std::string& piece) {
        const auto all = voice.texts();
        return std::any_of(all.begin(), all.end(), [&piece](const std::string& t) { return contains(t, piece); });
    }
    static void walk_to_lane_three(TestHost& f) {
        for (int i = 0; i < MP_LANE_ROW - MP_SPAWN.second; ++i) {
            press_on(f, Key::up);
        }
    }
    // The players walk into the hall together; whether the server greeted
    // each of them as one that knows shared play (with its number).
    // The server runs several halls: each takes the first one offered.
    bool walk_in(std::initializer_list<TestHost*> players) {
        for (TestHost* f : players) f->visit_hall();
        scheduler.advance(1900);  // the walk-in's five steps, 380 ms apart
        return pump_until([&] {
            for (TestHost* f : players)
                if (f->phase() == Phase::choosing_hall) {
                    press_on(*f, Key::enter);
                }
            return std::all_of(players.begin(), players.end(), [](TestHost* f) {
                return f->phase() == Phase::in_hall && f->hall().self().has_value() &&
                       f->hall().hall_name() == "Salón 1";
            });
        });
    }
    // Walks f from the spawn point to lane three and claims it; whether the
    // server gave it the lane.
    bool take_lane_three(TestHost& f) {
        walk_to_lane_three(f);
        key_down_on(f, Key::enter);
        return pump_until([&] { return f.hall().at_lane(); });
    }
    // A hall server of the test's own, and Ana's host (the fixture's) and
    // Beto's, both at the menu, both set to meet on it.
    void SetUp() override {
        if (server.port() <= 0) GTEST_SKIP() << "ecopista-hall is not built beside the tests";
        boot_ana_and_beto(server.port());
    }
    void boot_ana_and_beto(int port) {
        write_file("settings.json", settings_for(port, "Ana"));
        wire_host = [this](HostServices& services) { services.make_hall_client = network_hall(); };
        boot_to_menu();
        beto.records.replace("settings.json", settings_for(port, "Beto"));
        beto.host = new TestHost(HostServices{beto.audio, beto.speech, clock, scheduler, rng, beto.records,
                                              [this] { return local_time; }, network_hall()});
        scheduler.run_posted();
        scheduler.advance(500);
    }
    std::string settings_for(int port, const std::string& name) {
        return "{\n  \"timing_calibrated\": true,\n  \"nickname\": \"" + name +
               "\",\n  \"mp_host\": \"127.0.0.1\",\n  \"mp_port\": " + std::to_string(port) + "\n}";
    }

    // Members go in reverse order: Beto's host before the server stops;
    // Ana's goes with the fixture, after both.
    HallServerProcess server;
    Player beto;
};

TEST_F(HallLoopbackTest, TwoPlayersMeetOneGetsTheLaneTheOtherHearsItBusy) {
    TestHost& ana = *host;
    TestHost& b = *beto.host;

    ASSERT_TRUE(walk_in({&ana, &b}));

    walk_to_lane_three(b);
    ASSERT_TRUE(take_lane_three(ana));
    EXPECT_EQ(ana.phase(), Phase::idle);
    EXPECT_EQ(ana.hall().current_lane(), 20);

    key_down_on(b, Key::enter);
    ASSERT_TRUE(pump_until([&] { return !b.hall().lane_request_pending(); }));
    // The server knows shared play: Beto also hears whose lane it is.
    EXPECT_EQ(beto.speech.last(), "Está ocupado. Lo ocupa Ana: pulsa J para pedirle unirte a su partida.");
    EXPECT_EQ(b.phase(), Phase::in_hall);

    // Ana gives the lane back and Beto's next request is granted. The two
    // players are separate connections, so the server may still see Beto's
    // request before Ana's release: a refusal then is fair, and he asks again.
    press_on(ana, Key::escape);
    ASSERT_EQ(ana.phase(), Phase::in_hall);
    ASSERT_TRUE(pump_until([&] {
        if (!b.hall().at_lane() && !b.hall().lane_request_pending()) key_down_on(b, Key::enter);
        return b.hall().at_lane();
    }));
    EXPECT_EQ(b.hall().current_lane(), 20);

    // Leaving through Escape tells the server; nothing is left pending.
    key_down_on(ana, Key::escape);
    EXPECT_EQ(ana.phase(), Phase::menu);
    EXPECT_EQ(ana.hall().client(), nullptr);
}

// Two players meet on a real server: the one there first hears the other
// come in and take a lane, joins it, and both bowl a whole shared game in
// turn; each mirror of each player holds the same balls and the same score.
TEST_F(HallLoopbackTest, TwoPlayersHearEachOtherJoinOneLaneAndBowlAWholeSharedGameAlike) {
    TestHost& ana = *host;
    TestHost& b = *beto.host;
    auto heard = [](const RecordingSpeech& voice, const std::string& text) {
        const auto all = voice.texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    };

    ASSERT_TRUE(walk_in({&b}));
    ASSERT_TRUE(walk_in({&ana}));
    ASSERT_TRUE(pump_and_advance_until([&] { return heard(beto.speech, "Ana entra en el salón."); }));

    ASSERT_TRUE(take_lane_three(ana));
    ASSERT_TRUE(pump_and_advance_until([&] { return heard(beto.speech, "Ana ocupa el carril 3."); }));

    // Beto walks over, asks, Ana accepts and starts the shared game.
    walk_to_lane_three(b);
    press_on(b, Key::j);
    ASSERT_TRUE(pump_until([&] { return ana.hall().self() && speech.last().find("Beto pide unirse") == 0; }));
    press_on(ana, Key::s);
    ASSERT_TRUE(pump_until([&] { return b.hall().party().has_value() && ana.hall().party().has_value() &&
                                        ana.hall().party()->players.size() == 2; }));
    press_on(ana, Key::j);
    ASSERT_TRUE(pump_until([&] { return ana.lane_game().shared() && b.lane_game().shared(); }));

    // Whoever may throw, throws; time runs on until both games are over.
    auto throw_if_ready = [&](TestHost& f) {
        if (f.phase() != Phase::idle) return;
        press_on(f, Key::space);
        scheduler.advance(250);
        press_on(f, Key::space);
        scheduler.advance(250);
        press_on(f, Key::space);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ana.phase() != Phase::game_complete || b.phase() != Phase::game_complete) &&
           std::chrono::steady_clock::now() < deadline) {
        throw_if_ready(ana);
        throw_if_ready(b);
        scheduler.run_posted();
        scheduler.wait_for_post(std::chrono::milliseconds(20));
        scheduler.advance(300);
    }
    ASSERT_EQ(ana.phase(), Phase::game_complete);
    ASSERT_EQ(b.phase(), Phase::game_complete);
    LaneGame& ga = ana.lane_game();
    LaneGame& gb = b.lane_game();
    ASSERT_EQ(ga.player_count(), 2u);
    ASSERT_EQ(gb.player_count(), 2u);
    EXPECT_EQ(ga.player_name(0), "Ana");
    EXPECT_EQ(gb.player_name(1), "Beto");
    EXPECT_EQ(gb.owner(), 1u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(ga.player_name(i));
        EXPECT_TRUE(ga.player_state(i).game_over);
        EXPECT_GE(ga.player_state(i).rolls.size(), 11u);
        EXPECT_EQ(ga.player_state(i).rolls, gb.player_state(i).rolls);
        EXPECT_EQ(frames_summary(ga.player_state(i)), frames_summary(gb.player_state(i)));
        EXPECT_EQ(ga.player_state(i).score().total, gb.player_state(i).score().total);
    }
    // Each has the game in their own history, with the other as opponent.
    const auto history_a = Json::parse(read_file("history.json"));
    const auto history_b = Json::parse(beto.records.read("history.json").value_or(""));
    ASSERT_EQ(history_a.size(), 1u);
    ASSERT_EQ(history_b.size(), 1u);
    EXPECT_EQ(history_a[0]["opponents"], Json::array({"Beto"}));
    EXPECT_EQ(history_b[0]["opponents"], Json::array({"Ana"}));
    EXPECT_EQ(history_a[0].value("total_score", -1), ga.player_state(0).score().total);
    EXPECT_EQ(history_b[0].value("total_score", -1), gb.player_state(1).score().total);
    EXPECT_EQ(history_a[0].value("place", 0) + history_b[0].value("place", 0),
              ga.player_state(0).score().total == ga.player_state(1).score().total ? 2 : 3);

    // The pair stays on the lane: Ana starts another game with J, in the
    // same order; Beto leaves it while Ana bowls, and she bowls on.
    press_on(ana, Key::j);
    ASSERT_TRUE(pump_until([&] {
        return ga.phase() == Phase::idle && b.phase() == Phase::waiting_turn && gb.player_state(0).rolls.empty();
    }));
    EXPECT_TRUE(ga.player_state(0).rolls.empty());
    EXPECT_EQ(gb.player_name(0), "Ana");
    EXPECT_EQ(gb.owner(), 1u);
    press_on(b, Key::escape);
    EXPECT_EQ(b.phase(), Phase::in_hall);
    ASSERT_TRUE(pump_until([&] { return heard(speech, "Beto abandona la partida. Los demás siguen jugando."); }));
    EXPECT_EQ(ga.phase(), Phase::idle);
}

// ---------------------------------------------------------------- a fleet

// Two hall servers of one fleet, "norte" (Ana's) and "sur" (Beto's), share a
// real redis-server on loopback. Runs once the server knows fleets.
class HallFleetLoopbackTest : public HallLoopbackTest {
protected:
    void SetUp() override {
        if (!hall_test::hall_server_supports("--directory")) GTEST_SKIP() << "ecopista-hall knows no fleet";
        if (redis.port() <= 0) GTEST_SKIP() << "redis-server did not start";
        norte = start("norte");
        sur = start("sur");
        ASSERT_GT(norte->port(), 0);
        ASSERT_GT(sur->port(), 0);
        boot_ana_and_beto(norte->port());
        beto.records.replace("settings.json", settings_for(sur->port(), "Beto"));
    }
    std::unique_ptr<HallServerProcess> start(const std::string& id) {
        const int port = hall_test::free_loopback_port();
        return std::make_unique<HallServerProcess>(
            std::vector<std::string>{"--halls", "1", "--directory", "redis://127.0.0.1:" + std::to_string(redis.port()),
                                     "--server-id", id, "--public-tcp", "127.0.0.1:" + std::to_string(port)},
            port);
    }
    // Walks f in and enters the hall of server `id` from the fleet's list, asking
    // again while the directory does not list that server yet.
    bool enter_hall_of(TestHost& f, const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            f.visit_hall();
            scheduler.advance(MP_WALK_STEPS * MP_WALK_STEP_MS);
            if (!pump_until([&] { return f.phase() == Phase::choosing_hall || f.phase() == Phase::in_hall; }))
                return false;
            const auto& halls = *f.hall().halls();
            // A server whose list holds its own hall alone lets the player
            // straight in.
            if (f.phase() == Phase::in_hall) {
                if (halls.size() == 1 && halls.front().server == id) return pump_until([&] { return f.hall().self().has_value(); });
                press_on(f, Key::escape);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                continue;
            }
            auto it = std::find_if(halls.begin(), halls.end(),
                                   [&id](const hall::HallInfo& h) { return h.server == id; });
            if (it == halls.end()) {
                press_on(f, Key::escape);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                continue;
            }
            while (f.hall().hall_index() != static_cast<std::size_t>(it - halls.begin())) press_on(f, Key::down);
            press_on(f, Key::enter);
            return pump_until([&] { return f.phase() == Phase::in_hall && f.hall().self().has_value(); });
        }
        return false;
    }

    hall_test::RedisProcess redis;
    std::unique_ptr<HallServerProcess> norte;
    std::unique_ptr<HallServerProcess> sur;
};

TEST_F(HallFleetLoopbackTest, APlayerMovesToAHallOfAnotherServerAndMeetsThePlayerThere) {
    TestHost& ana = *host;
    TestHost& b = *beto.host;
    ASSERT_TRUE(enter_hall_of(b, "sur")) << testing::PrintToString(beto.speech.texts());
    ASSERT_TRUE(enter_hall_of(ana, "sur"));
    // Ana is on the other server now, and heard where.
    EXPECT_EQ(ana.hall().hall_name(), "Salón 1 del servidor sur");
    EXPECT_TRUE(said(speech, "Estás en el Salón 1 del servidor sur.")) << speech.last();
    ASSERT_TRUE(pump_and_advance_until([&] { return said(beto.speech, "Ana entra en el salón."); }));
    const auto& others = ana.hall().others();
    EXPECT_TRUE(std::any_of(others.begin(), others.end(), [](const auto& o) { return o.second.name == "Beto"; }));
}

}  // namespace
