// Three hall servers sharing one directory in a real redis-server, all on
// loopback and started by the test: players move between servers and meet,
// a seat race through two servers, a server killed, Redis stopped and back,
// a server drained. Every wait is bounded.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hall_directory.h"
#include "test_hall_net.h"
#include "test_hall_ws_client.h"

namespace {

using hall_test::TestSocket;
using hall_test::WsClient;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

// Binds port 0 to get a free loopback port, then closes the socket so the number can be given to
// redis-server.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = hall_test::loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const auto port = hall_test::local_port(fd);
    ::close(fd);
    return port;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    // A file that does not exist yet reads as an empty string, so polling before the child writes
    // simply finds nothing.
    s << in.rdbuf();
    return s.str();
}

// A child process with its standard error in a file.
class Child {
public:
    // Forks. The child truncates the log, sends both standard error and standard output into it,
    // and execs argv[0]; if exec fails it exits with 127.
    Child(std::vector<std::string> argv, fs::path log) : log_(std::move(log)) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            ::dup2(fd, 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    // Kills and reaps the child, so a test that stops early leaves no process running.
    ~Child() { kill(SIGKILL); }
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        // Only SIGKILL is reaped here; after other signals the caller decides how long to wait,
        // through reap().
        if (sig == SIGKILL) reap(5000);
    }
    // Waits (bounded) for the child to end; true when it has.
    bool reap(int timeout_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // pid_ becomes 0 once the child is reaped, so later calls return true at once and kill()
        // does nothing.
        while (pid_ > 0) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::string log() const { return read_file(log_); }
    // Waits (bounded) until the log holds `needle`.
    bool wait_for_log(const std::string& needle, int timeout_ms = 10000) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            // Rereads the whole log every 20 ms until the deadline.
            if (log().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

// One connection to a hall server over either transport, one JSON message
// at a time.
class Client {
public:
    static std::unique_ptr<Client> tcp(std::uint16_t port) {
        auto c = std::make_unique<Client>();
        c->socket_.emplace(TestSocket::connect_to(port));
        // Returns null when the connection fails, so callers can ASSERT on the pointer.
        return c->socket_->ok() ? std::move(c) : nullptr;
    }
    static std::unique_ptr<Client> ws(std::uint16_t port) {
        auto c = std::make_unique<Client>();
        c->ws_ = std::make_unique<WsClient>();
        return c->ws_->open(port) ? std::move(c) : nullptr;
    }
    // Connects to where an enter_hall_elsewhere sends it, by the same kind
    // of transport.
    std::unique_ptr<Client> follow(const json& elsewhere) const {
        if (ws_) {
            const std::string url = elsewhere.at("ws");  // ws://127.0.0.1:PORT/
            const auto colon = url.rfind(':');
            return ws(static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1))));
        }
        const std::string address = elsewhere.at("tcp");  // 127.0.0.1:PORT
        return tcp(static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    }

    bool send(const json& msg) {
        // Over TCP each message is one newline-ended line; over WebSocket each message is its own
        // frame.
        return socket_ ? socket_->send_all(msg.dump() + "\n") : ws_->send(msg.dump());
    }
    std::optional<json> read(int timeout_ms = 5000) {
        auto text = socket_ ? socket_->read_line(timeout_ms) : ws_->read(timeout_ms);
        if (!text) return std::nullopt;
        auto j = json::parse(*text, nullptr, false);
        // Text that is not JSON is treated like no message at all.
        if (j.is_discarded()) return std::nullopt;
        return j;
    }
    // The next message of `type`, skipping others (bounded).
    std::optional<json> read_type(const std::string& type, int timeout_ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // The time left is recomputed on each pass, so the whole wait, not each message, is
            // bounded by timeout_ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto m = read(static_cast<int>(left.count()));
            if (!m) return std::nullopt;
            if ((*m)["type"] == type) return m;
        }
    }
    // The halls the server lists now.
    std::vector<json> halls() {
        send({{"type", "hall_list"}});
        auto m = read_type("halls");
        // Empty when no "halls" message comes in time.
        return m ? (*m)["halls"].get<std::vector<json>>() : std::vector<json>{};
    }

private:
    std::optional<TestSocket> socket_;
    std::unique_ptr<WsClient> ws_;
};

json hello(const std::string& id, bool can_move = true) {
    json h{{"type", "hello"}, {"player_id", id}, {"name", id}, {"choose_hall", true}};
    // can_move is left out entirely when false, as a client that does not know the field would
    // send.
    if (can_move) h["can_move"] = true;
    return h;
}

std::size_t halls_of(const std::vector<json>& halls, const std::string& server) {
    std::size_t n = 0;
    for (const auto& h : halls)
        if (h.value("server", "") == server) ++n;
    return n;
}

struct Server {
    std::unique_ptr<Child> process;
    std::uint16_t port = 0;
    std::uint16_t ws_port = 0;
};

class Fleet : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory per process id, so that parallel test runs do not share Redis files or logs.
        dir_ = fs::temp_directory_path() / ("ecopista-fleet-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        start_redis();
        for (int i = 1; i <= 3; ++i) servers_.push_back(start_server(i));
        // Every server hears of every other within a few heartbeats.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(lists_fleet(servers_[static_cast<std::size_t>(i)], 3, 10000));
    }
    void TearDown() override {
        // Servers are killed before Redis, so none logs a lost directory during teardown.
        servers_.clear();
        redis_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // On a free port the first time, on the same one again after.
    void start_redis() {
        // The same port on a restart, because the servers keep the URL they were started with.
        if (redis_port_ == 0) redis_port_ = free_port();
        redis_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/redis-server", "--port", std::to_string(redis_port_), "--bind",
                                     "127.0.0.1", "--dir", dir_.string(), "--save", "", "--appendonly", "no"},
            dir_ / "redis.log");
        ASSERT_TRUE(redis_->wait_for_log("Ready to accept connections")) << redis_->log();
    }

    Server start_server(int n) {
        Server s;
        const std::string id = "s" + std::to_string(n);
        // Each server gets two halls, an id from s1 to s3, and a name from names_; both listen
        // ports are 0 so the system chooses.
        s.process = std::make_unique<Child>(
            std::vector<std::string>{ECOPISTA_HALL_BINARY, "--port", "0", "--ws-port", "0", "--web-root", "",
                                     "--directory", "redis://127.0.0.1:" + std::to_string(redis_port_),
                                     "--server-id", id, "--server-name", names_[n - 1], "--halls", "2",
                                     "--max-per-address", "0", "--drain-limit", "20"},
            dir_ / (id + ".log"));
        // The websocket line is waited for, and both ports are then read from this one log
        // snapshot.
        EXPECT_TRUE(s.process->wait_for_log("websocket and web edition on")) << s.process->log();
        const std::string log = s.process->log();
        auto port_after = [&](const std::string& marker) {
            const auto at = log.find(marker);
            const auto colon = log.find(':', at + marker.size());
            return static_cast<std::uint16_t>(std::atoi(log.c_str() + colon + 1));
        };
        s.port = port_after("listening on ");
        s.ws_port = port_after("websocket and web edition on ");
        return s;
    }

    // Waits (bounded) until a moving client of `s` lists `servers` servers'
    // halls (two each).
    bool lists_fleet(const Server& s, std::size_t servers, int timeout_ms) {
        auto c = Client::tcp(s.port);
        // The watcher's hello sets can_move, so it is shown the whole fleet's halls and not only
        // its server's.
        if (!c || !c->send(hello("watcher"))) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            // Two halls per server.
            if (c->halls().size() == 2 * servers) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    fs::path dir_;
    std::uint16_t redis_port_ = 0;
    std::unique_ptr<Child> redis_;
    std::vector<Server> servers_;
    // Server names that hall names are built from, as in "Dos, Salón 1".
    const std::vector<std::string> names_ = {"Uno", "Dos", "Tres"};
};

// A player on server 1 lists the fleet, enters hall 1 of server 2 and meets
// the player already there, over each transport.
TEST_F(Fleet, PlayerMovesToAHallOfAnotherServerAndMeetsItsPlayers) {
    // The same scenario runs over each transport; the tag keeps player ids distinct between the
    // two passes.
    for (const bool websocket : {false, true}) {
        SCOPED_TRACE(websocket ? "websocket" : "tcp");
        auto open = [&](const Server& s) { return websocket ? Client::ws(s.ws_port) : Client::tcp(s.port); };
        const std::string tag = websocket ? "w" : "t";
        auto host = open(servers_[1]);
        ASSERT_TRUE(host);
        // The host cannot move, so it stays on s2 in hall 1.
        host->send(hello("host-" + tag, false));
        host->send({{"type", "enter_hall"}, {"hall", 1}});
        ASSERT_TRUE(host->read_type("roster"));

        auto mover = open(servers_[0]);
        ASSERT_TRUE(mover);
        mover->send(hello("mover-" + tag));
        const auto halls = mover->halls();
        // Three servers with two halls each.
        ASSERT_EQ(halls.size(), 6u);
        EXPECT_EQ(halls_of(halls, "s1"), 2u);  // its own first
        EXPECT_EQ(halls[0]["server"], "s1");
        EXPECT_EQ(halls_of(halls, "s2"), 2u);
        json there;
        for (const auto& h : halls)
            if (h["server"] == "s2" && h["hall"] == 1) there = h;
        EXPECT_EQ(there["name"], "Dos, Salón 1");

        // Asking s1 for a hall on s2 is answered with an address and a ticket rather than an
        // entry.
        mover->send({{"type", "enter_hall"}, {"hall", 1}, {"server", "s2"}});
        auto elsewhere = mover->read_type("enter_hall_elsewhere");
        ASSERT_TRUE(elsewhere);
        EXPECT_EQ((*elsewhere)["server"], "s2");
        EXPECT_EQ((*elsewhere)["name"], "Dos, Salón 1");
        EXPECT_EQ((*elsewhere)["message"], "Te llevamos a Dos, Salón 1.");
        const std::string ticket = (*elsewhere)["ticket"];
        // Leaves s1 before connecting to s2.
        mover->send({{"type", "bye"}});

        auto moved = mover->follow(*elsewhere);
        ASSERT_TRUE(moved);
        auto greeting = hello("mover-" + tag);
        // The ticket rides in the hello, which makes s2 seat the player in the hall named on it.
        greeting["ticket"] = ticket;
        moved->send(greeting);
        ASSERT_TRUE(moved->read_type("welcome"));
        // enter_hall_ok must be the very next message after the welcome.
        auto ok = moved->read();
        ASSERT_TRUE(ok);
        EXPECT_EQ((*ok)["type"], "enter_hall_ok");
        EXPECT_EQ((*ok)["name"], "Dos, Salón 1");
        auto roster = moved->read_type("roster");
        ASSERT_TRUE(roster);
        // Only the host is in the roster, since it is the hall's sole occupant.
        ASSERT_EQ((*roster)["players"].size(), 1u);
        EXPECT_EQ((*roster)["players"][0]["name"], "host-" + tag);
        auto news = host->read_type("presence");
        ASSERT_TRUE(news);
        EXPECT_EQ((*news)["event"], "enter_hall");
        EXPECT_EQ((*news)["name"], "mover-" + tag);

        // A ticket is good once.
        auto again = open(servers_[1]);
        // A second hello with the same ticket but another player id is refused with reason
        // "ticket".
        greeting["player_id"] = "thief-" + tag;
        again->send(greeting);
        auto denied = again->read_type("enter_hall_denied");
        ASSERT_TRUE(denied);
        EXPECT_EQ((*denied)["reason"], "ticket");
    }
}

TEST_F(Fleet, ClientsThatCannotMoveSeeOnlyTheirServersHalls) {
    auto old = Client::tcp(servers_[0].port);
    old->send(hello("old", false));
    const auto halls = old->halls();
    // A client that cannot move sees only its own server's two halls, without a "server" field.
    ASSERT_EQ(halls.size(), 2u);
    EXPECT_FALSE(halls[0].contains("server"));
    EXPECT_EQ(halls[0]["name"], "Uno, Salón 1");
    // Asking for another server's hall without saying it can move lands
    // in this server's hall of that number, as before fleets.
    old->send({{"type", "enter_hall"}, {"hall", 2}});
    auto ok = old->read_type("enter_hall_ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["name"], "Uno, Salón 2");
}

// 61 players ask for the 60 seats of one hall through two other servers at
// once: exactly 60 are given a seat, and exactly those 60 get in.
TEST_F(Fleet, SixtyOnePlayersRaceForSixtySeatsThroughTwoServers) {
    std::vector<std::unique_ptr<Client>> racers;
    for (int i = 0; i < 61; ++i) {
        // Even-numbered racers join s1 and odd-numbered ones join s3, 31 and 30 of them.
        racers.push_back(Client::tcp(servers_[i % 2 == 0 ? 0 : 2].port));
        ASSERT_TRUE(racers.back());
        racers.back()->send(hello("racer-" + std::to_string(i)));
    }
    // All requests are sent before any answer is read, so the two servers compete for seats at the
    // same time.
    for (auto& r : racers) r->send({{"type", "enter_hall"}, {"hall", 1}, {"server", "s2"}});
    std::vector<json> tickets;
    int full = 0;
    for (auto& r : racers) {
        // Reads until this racer gets either a ticket or a refusal, skipping any other messages.
        for (;;) {
            auto m = r->read();
            ASSERT_TRUE(m);
            if ((*m)["type"] == "enter_hall_elsewhere") {
                tickets.push_back(*m);
                break;
            }
            if ((*m)["type"] == "enter_hall_denied") {
                EXPECT_EQ((*m)["reason"], "full");
                ++full;
                break;
            }
        }
    }
    EXPECT_EQ(tickets.size(), 60u);
    // Exactly one of the 61 is refused, with reason "full".
    EXPECT_EQ(full, 1);

    std::vector<std::unique_ptr<Client>> seated;
    for (std::size_t i = 0; i < tickets.size(); ++i) {
        // Every ticket holder connects to s2, the server of the hall.
        seated.push_back(Client::tcp(servers_[1].port));
        auto greeting = hello("seated-" + std::to_string(i));
        greeting["ticket"] = tickets[i]["ticket"];
        seated.back()->send(greeting);
    }
    int entered = 0;
    for (auto& s : seated)
        if (s->read_type("enter_hall_ok", 10000)) ++entered;
    EXPECT_EQ(entered, 60);
    // The hall is full for a player of its own server too.
    auto late = Client::tcp(servers_[1].port);
    late->send(hello("late", false));
    // A player of s2 itself asks for the now full hall by number.
    late->send({{"type", "enter_hall"}, {"hall", 1}});
    auto denied = late->read_type("enter_hall_denied");
    ASSERT_TRUE(denied);
    EXPECT_EQ((*denied)["reason"], "full");
}

TEST_F(Fleet, KilledServerLeavesTheListWithinItsTtlAndTheOthersGoOn) {
    auto player = Client::tcp(servers_[0].port);
    player->send(hello("stays"));
    player->send({{"type", "enter_hall"}, {"hall", 1}});
    ASSERT_TRUE(player->read_type("roster"));

    // Killed without a goodbye, so it can leave the directory only when its entry expires.
    servers_[2].process->kill(SIGKILL);
    // TTL 5 s, heartbeat 1 s: gone from the list of both others.
    EXPECT_TRUE(lists_fleet(servers_[0], 2, 8000));
    EXPECT_TRUE(lists_fleet(servers_[1], 2, 2000));
    // The surviving server still serves the player.
    player->send({{"type", "enter_lane"}, {"lane", 10}});
    auto lane = player->read_type("enter_lane_ok");
    EXPECT_TRUE(lane);
}

TEST_F(Fleet, ServersOutliveRedisAndRegisterAgainWhenItIsBack) {
    auto player = Client::ws(servers_[0].ws_port);
    player->send(hello("through"));
    player->send({{"type", "enter_hall"}, {"hall", 2}});
    ASSERT_TRUE(player->read_type("roster"));

    redis_->kill(SIGKILL);
    // The server notices the loss and logs it.
    ASSERT_TRUE(servers_[0].process->wait_for_log("directory lost"));
    // Playing goes on, with this server's halls alone.
    player->send({{"type", "enter_lane"}, {"lane", 15}});
    EXPECT_TRUE(player->read_type("enter_lane_ok"));
    // Only its own server's halls are listed now.
    EXPECT_TRUE(lists_fleet(servers_[0], 1, 3000));
    player->send({{"type", "enter_hall"}, {"hall", 1}, {"server", "s2"}});
    auto denied = player->read_type("enter_hall_denied");
    ASSERT_TRUE(denied);
    // Without the directory s2 is unknown, so asking for its hall is refused with reason
    // "no_such_hall".
    EXPECT_EQ((*denied)["reason"], "no_such_hall");

    // A Redis that comes back empty has every server again within beats.
    start_redis();
    for (auto& s : servers_) EXPECT_TRUE(lists_fleet(s, 3, 10000));
    for (auto& s : servers_) {
        const std::string log = s.process->log();
        const auto lost = log.find("directory lost");
        EXPECT_NE(lost, std::string::npos);
        // Each server logs the loss once and its recovery at least once.
        EXPECT_EQ(log.find("directory lost", lost + 1), std::string::npos) << "the loss is logged once";
        EXPECT_NE(log.find("directory back"), std::string::npos);
    }
    player->send({{"type", "status_request"}});
    // The player's connection survived the outage.
    EXPECT_TRUE(player->read_type("status"));
}

TEST_F(Fleet, DrainedServerLeavesTheListAndTellsItsPlayers) {
    auto player = Client::tcp(servers_[1].port);
    player->send(hello("drained"));
    player->send({{"type", "enter_hall"}, {"hall", 1}});
    ASSERT_TRUE(player->read_type("roster"));

    // SIGTERM starts a drain rather than an immediate stop.
    servers_[1].process->kill(SIGTERM);
    // The first error message warns that the server will close.
    auto told = player->read_type("error");
    ASSERT_TRUE(told);
    EXPECT_EQ((*told)["message"],
              "El servidor va a cerrar. Termina tu partida; no se pueden empezar partidas nuevas.");
    // Well before the TTL: it left the directory itself.
    EXPECT_TRUE(lists_fleet(servers_[0], 2, 2500));
    // No shared game is under way, so it stops at once after its goodbye.
    auto bye = player->read_type("error");
    ASSERT_TRUE(bye);
    EXPECT_EQ((*bye)["message"], "El servidor se detiene. Vuelve a intentarlo más tarde.");
    EXPECT_TRUE(servers_[1].process->reap(5000));
}

}  // namespace

namespace {

// A drain lets a shared game under way finish, and starts no other.
TEST_F(Fleet, DrainWaitsForTheSharedGameUnderWay) {
    auto holder = Client::tcp(servers_[1].port);
    auto guest = Client::tcp(servers_[1].port);
    holder->send(hello("holder", false));
    guest->send(hello("guest", false));
    // Both players enter hall 1 of s2.
    for (auto* c : {holder.get(), guest.get()}) {
        c->send({{"type", "enter_hall"}, {"hall", 1}});
        ASSERT_TRUE(c->read_type("roster"));
    }
    holder->send({{"type", "enter_lane"}, {"lane", 10}});
    ASSERT_TRUE(holder->read_type("enter_lane_ok"));
    guest->send({{"type", "join_request"}, {"lane", 10}});
    auto asked = holder->read_type("join_asked");
    ASSERT_TRUE(asked);
    // The holder accepts the guest, using the player value from the join_asked message.
    holder->send({{"type", "join_answer"}, {"lane", 10}, {"player", (*asked)["player"]}, {"accept", true}});
    ASSERT_TRUE(guest->read_type("lane_party"));
    // Begins the shared game that the drain has to wait for.
    holder->send({{"type", "shared_begin"}, {"lane", 10}, {"difficulty", "facil"}});
    ASSERT_TRUE(guest->read_type("shared_start"));

    servers_[1].process->kill(SIGTERM);
    ASSERT_TRUE(holder->read_type("error"));
    // The server is still running 1.5 s after SIGTERM.
    EXPECT_FALSE(servers_[1].process->reap(1500)) << "stopped with a shared game under way";
    holder->send({{"type", "shared_begin"}, {"lane", 10}, {"difficulty", "facil"}});
    auto refused = holder->read_type("error");
    ASSERT_TRUE(refused);
    // A new shared game is refused during the drain.
    EXPECT_EQ((*refused)["message"], "El servidor va a cerrar: no se pueden empezar partidas nuevas.");

    holder->send({{"type", "shared_leave"}, {"lane", 10}});
    guest->send({{"type", "shared_leave"}, {"lane", 10}});
    // Once both players leave, the server exits within 5 s.
    EXPECT_TRUE(servers_[1].process->reap(5000));
}

TEST(DirectoryAddress, ReadsRedisUrlsOnly) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
    };
    // A missing port defaults to 6379 and a trailing '/' is accepted. Port 0, a port above 65535,
    // a non-numeric port, an empty host and any scheme other than redis all fail.
    for (const Case& c : {Case{"redis://127.0.0.1:6380", true, "127.0.0.1", 6380},
                          Case{"redis://cache.internal/", true, "cache.internal", 6379},
                          Case{"redis://h:0", false, "", 0}, Case{"redis://h:70000", false, "", 0},
                          Case{"redis://h:63x", false, "", 0}, Case{"redis://:6379", false, "", 0},
                          Case{"http://h:6379", false, "", 0}}) {
        std::string host;
        int port = 0;
        EXPECT_EQ(hall::parse_redis_url(c.url, host, port), c.ok) << c.url;
        // host and port are checked only on success.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
        }
    }
}

}  // namespace

namespace {

// What an orchestrator's client hears: ready, and each greeted player
// coming and going (never one that left without greeting).
TEST(HallHooks, TellReadyAndGreetedPlayersComingAndGoing) {
    // Collects hook calls under a mutex, since the hooks may run on the server's threads while the
    // test reads.
    struct Heard {
        std::mutex m;
        std::vector<std::string> events;
        void add(std::string e) {
            std::lock_guard<std::mutex> lock(m);
            events.push_back(std::move(e));
        }
        std::vector<std::string> all() {
            std::lock_guard<std::mutex> lock(m);
            return events;
        }
    };
    // Held by a shared pointer that each hook copies, so it stays alive as long as any hook.
    auto heard = std::make_shared<Heard>();
    hall::HallServerOptions options;
    options.hooks.ready = [heard] { heard->add("ready"); };
    options.hooks.draining = [heard] { heard->add("draining"); };
    options.hooks.player_joined = [heard](hall::ConnectionId, const std::string& id) { heard->add("joined " + id); };
    options.hooks.player_left = [heard](hall::ConnectionId, const std::string& id) { heard->add("left " + id); };
    hall_test::RunningHall server(options);
    {
        // Connects but never greets, so no hook may report it.
        auto silent = Client::tcp(server.port());  // never greets
        auto player = Client::tcp(server.port());
        player->send(hello("p-1", false));
        ASSERT_TRUE(player->read_type("welcome"));
        auto anonymous = Client::tcp(server.port());
        // A hello without player_id is still welcomed; its hooks get an empty id, heard as "joined
        // " and "left ".
        anonymous->send({{"type", "hello"}, {"name", "x"}});
        ASSERT_TRUE(anonymous->read_type("welcome"));
        player->send({{"type", "bye"}});
        // After bye the server closes the connection, so no message arrives.
        EXPECT_FALSE(player->read(2000)) << "closed after its bye";
    }
    // The closing brace above closes the sockets, so "left " for the anonymous player comes last.
    // "draining" must not appear.
    const std::vector<std::string> expected = {"ready", "joined p-1", "joined ", "left p-1", "left "};
    // Polls for up to about 2 s, until all five events have been heard.
    for (int i = 0; i < 100 && heard->all().size() < expected.size(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(heard->all(), expected);
}

}  // namespace
