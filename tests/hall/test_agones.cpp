// The Agones SDK client against a stand-in for the SDK sidecar: a small
// Beast HTTP server on a loopback port that answers the REST calls as the
// sidecar's gateway does (gRPC codes in error bodies, 404/409/400) and
// records them. First the client alone, then the server program itself.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "agones_client.h"
#include "test_hall_net.h"

// The process environment; HallProgram copies every entry except any AGONES_SDK_HTTP_PORT into the
// child's environment, then adds its own port setting.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// What the sidecar knows; it outlives a sidecar restart, as the GameServer
// object in Kubernetes does.
struct SidecarState {
    // Guards every field below, because the sidecar's io thread writes them while the test thread
    // reads them. answer() holds it for a whole request, so a call and its effect on players are
    // seen together.
    std::mutex mutex;
    // Notified after each recorded call, so that wait_for re-checks its predicate on every
    // answered request.
    std::condition_variable changed;
    // One entry per answered request: the path for lifecycle calls, or "add"/"remove" plus the
    // value, with " exists", " full" or " absent" appended when the call was refused.
    std::vector<std::string> calls;  // "/ready", "/health", "add 3", "add 3 refused"...
    std::set<std::string> players;
    // An add is refused once players.size() >= capacity. For example, with capacity 2 and
    // {"7","8"} listed, adding "9" gets a 400 with code 11 and is logged as "add 9 full".
    std::size_t capacity = 100;
    // When false, every list call that has a valid body answers 404 with code 5 and is logged as
    // "no list".
    bool has_list = true;

    // Waits (bounded) until `done` holds under the lock.
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        // The predicate is checked before any waiting, so a condition that already holds returns
        // true at once. The result is false if `limit` passes first.
        return changed.wait_for(lock, limit, done);
    }
    std::size_t count(const std::string& call) {
        std::lock_guard lock(mutex);
        // Counts exact matches only, so counting "add 9" does not also count "add 9 full".
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }
    std::set<std::string> list() {
        std::lock_guard lock(mutex);
        // Returns a copy taken under the lock, so the caller can compare it without racing the io
        // thread.
        return players;
    }
};

// An HTTP server on its own io thread, answering each connection's keep-alive requests one after
// another and recording each one in the shared SidecarState.
class StandInSidecar {
public:
    // On `port` (0: any free one) of 127.0.0.1.
    StandInSidecar(SidecarState& state, std::uint16_t port = 0) : state_(state), acceptor_(io_) {
        const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
        acceptor_.open(at.protocol());
        // reuse_address lets a new StandInSidecar bind a port that the previous one, just
        // destroyed, was using; the retry test binds the same port twice.
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(at);
        acceptor_.listen();
        // With port 0 the system chooses the port, and reading it back gives the number to hand to
        // the client.
        port_ = acceptor_.local_endpoint().port();
        // The first accept is queued before the thread starts, so io_.run() has work and does not
        // return at once.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~StandInSidecar() {
        // stop() makes run() return even while an accept and connection reads are still pending,
        // so the join below ends.
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void accept() {
        acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            // An error, such as the one raised when the context stops, ends the accept chain.
            if (ec) return;
            serve(std::make_shared<Connection>(std::move(socket)));
            // Re-arms for the next connection while this one is served on its own handler chain.
            accept();
        });
    }
    // Shared by the handlers of one connection; each pending read or write captures a pointer to
    // it, so the socket and buffers live until the last handler is done.
    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::response<http::string_body> response;
    };
    void serve(std::shared_ptr<Connection> c) {
        // Cleared before each read, so that fields and body from the previous request on this
        // keep-alive connection are not carried into the next.
        c->request = {};
        http::async_read(c->socket, c->buffer, c->request, [this, c](const boost::system::error_code& ec, std::size_t) {
            if (ec) return;
            c->response = answer(c->request);
            http::async_write(c->socket, c->response, [this, c](const boost::system::error_code& wec, std::size_t) {
                // A write that succeeds loops back to read the next request. Any error drops the
                // last reference and closes the connection.
                if (!wec) serve(c);
            });
        });
    }
    static http::response<http::string_body> reply(http::status status, const std::string& body, unsigned version) {
        http::response<http::string_body> res(status, version);
        res.set(http::field::content_type, "application/json");
        res.body() = body;
        res.keep_alive(true);
        // prepare_payload sets Content-Length from the body, which the client needs in order to
        // find the end of a keep-alive response.
        res.prepare_payload();
        return res;
    }
    static std::string grpc_error(int code, const std::string& message) {
        // Error body in the JSON shape the REST gateway uses for gRPC errors: numeric code,
        // message, and an empty details array.
        return nlohmann::json{{"code", code}, {"message", message}, {"details", nlohmann::json::array()}}.dump();
    }
    http::response<http::string_body> answer(const http::request<http::string_body>& req) {
        const std::string target(req.target());
        const unsigned v = req.version();
        std::lock_guard lock(state_.mutex);
        // Records the call and wakes waiters, then hands the response back unchanged, so each
        // return below both logs and answers.
        auto done = [&](std::string call, http::response<http::string_body> res) {
            state_.calls.push_back(std::move(call));
            state_.changed.notify_all();
            return res;
        };
        // Only POST is accepted; any other method gets 501 and is logged with its target.
        if (req.method() != http::verb::post) return done("bad method " + target, reply(http::status::not_implemented, "", v));
        if (target == "/ready" || target == "/health" || target == "/shutdown")
            return done(target, reply(http::status::ok, "{}", v));
        // Only the "players" list's two actions are served; any other path is a 404 logged as
        // "unknown".
        const std::string add = "/v1beta1/lists/players:addValue", remove = "/v1beta1/lists/players:removeValue";
        if (target != add && target != remove) return done("unknown " + target, reply(http::status::not_found, "", v));
        // Parsing without exceptions yields a discarded value on malformed JSON, which fails
        // is_object() and gets 400 with code 3.
        const auto body = nlohmann::json::parse(req.body(), nullptr, false);
        if (!body.is_object() || !body.contains("value") || !body["value"].is_string())
            return done("bad body " + req.body(), reply(http::status::bad_request, grpc_error(3, "bad body"), v));
        const std::string value = body["value"];
        // Checked after the body, so a malformed body is still reported as "bad body" when the
        // list is absent.
        if (!state_.has_list)
            return done("no list", reply(http::status::not_found, grpc_error(5, "List not found: players"), v));
        if (target == add) {
            // A duplicate gets 409 with code 6. It is checked before capacity, so a listed value
            // counts as "exists" even when the list is full.
            if (state_.players.count(value) != 0)
                return done("add " + value + " exists",
                            reply(http::status::conflict, grpc_error(6, "already exists in the list: " + value), v));
            if (state_.players.size() >= state_.capacity)
                return done("add " + value + " full",
                            reply(http::status::bad_request, grpc_error(11, "List players is at capacity"), v));
            state_.players.insert(value);
            return done("add " + value, reply(http::status::ok, "{}", v));
        }
        // erase returns 0 when the value was not listed, which answers 404 with code 5.
        if (state_.players.erase(value) == 0)
            return done("remove " + value + " absent",
                        reply(http::status::not_found, grpc_error(5, "not found in the list: " + value), v));
        return done("remove " + value, reply(http::status::ok, "{}", v));
    }

    SidecarState& state_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A loopback port nobody listens on (for a while: the test takes it again
// within a second or two).
std::uint16_t vacant_port() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The acceptor closes on return, leaving the port free. The tests rely on it staying unclaimed
    // until they bind it again.
    return a.local_endpoint().port();
}

// A thread-safe log the client writes to (recursive: the base class's
// xsputn may call overflow).
struct SharedLog : std::stringbuf {
    std::recursive_mutex mutex;
    // text() and the client's writes take the same mutex, so a snapshot never catches a write half
    // done.
    std::string text() {
        std::lock_guard lock(mutex);
        return str();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex);
        return std::stringbuf::xsputn(s, n);
    }
    int overflow(int c) override {
        std::lock_guard lock(mutex);
        return std::stringbuf::overflow(c);
    }
};

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // Each search restarts one character past the last hit, so overlapping matches count; "aaa"
    // holds "aa" twice.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The client on its own loop, quick to ping and to retry.
struct ClientOnLoop {
    // out writes into log, which is declared before out and therefore already built when out takes
    // its address.
    explicit ClientOnLoop(std::uint16_t port) : out(&log) {
        hall::AgonesOptions options;
        options.port = port;
        // Short intervals keep the test quick: a health ping every 50 ms, and retries backing off
        // from 20 ms to at most 80 ms.
        options.health_interval = 50ms;
        options.retry_first = 20ms;
        options.retry_longest = 80ms;
        options.request_timeout = 1s;
        client = std::make_unique<hall::AgonesClient>(io, options, &out);
        thread = std::thread([this] { io.run(); });
    }
    ~ClientOnLoop() {
        // stop() runs on the loop's own thread, where the client lives. Releasing the guard then
        // lets run() end, and io.stop() ends it even if timers remain.
        on_loop([this] { client->stop(); });
        guard.reset();
        io.stop();
        thread.join();
    }
    // Runs `f` on the client's loop and waits for it.
    void on_loop(std::function<void()> f) {
        std::promise<void> done;
        // Capturing by reference is sound because this call waits for the lambda to finish before
        // returning.
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    asio::io_context io;
    // Keeps run() going while the client has nothing pending, for example before the test's first
    // call; without it the loop thread could exit early.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    SharedLog log;
    std::ostream out;
    std::unique_ptr<hall::AgonesClient> client;
    std::thread thread;
};

TEST(AgonesClient, ListFollowsThePlayersThroughTheSidecarsRefusals) {
    SidecarState state;
    state.capacity = 2;
    // With capacity 2, joining 7, 8 and 9 gives "add 7 exists" (taken as already listed), "add 8"
    // accepted, and "add 9 full".
    state.players = {"7"};  // left from before a restart: the add answers ALREADY_EXISTS
    StandInSidecar sidecar(state);
    ClientOnLoop c(sidecar.port());

    c.on_loop([&] {
        c.client->ready();
        for (const char* id : {"7", "8", "9"}) c.client->player_joined(id);
    });
    // Waits on the refusal of 9, the last of the three adds; the stream output shows the client
    // log and call count on failure.
    ASSERT_TRUE(state.wait_for([&] { return std::count(state.calls.begin(), state.calls.end(), "add 9 full") == 1; }))
        << c.log.text() << state.calls.size();
    EXPECT_EQ(state.list(), (std::set<std::string>{"7", "8"}));
    EXPECT_EQ(state.count("add 7 exists"), 1u);
    EXPECT_EQ(state.count("/ready"), 1u);

    // 8 leaves: the room goes to 9, who waited.
    c.on_loop([&] { c.client->player_left("8"); });
    // Removing 8 frees a slot, and the client retries the waiting 9, which leaves {"7","9"}.
    ASSERT_TRUE(state.wait_for([&] { return state.players == std::set<std::string>{"7", "9"}; }));

    // One who leaves while the list still turns it away is never removed.
    c.on_loop([&] { c.client->player_joined("10"); });
    ASSERT_TRUE(state.wait_for([&] { return std::count(state.calls.begin(), state.calls.end(), "add 10 full") == 1; }));
    // 10 never got in, so its leaving must send no remove.
    c.on_loop([&] { c.client->player_left("10"); });
    // One who leaves and comes back is removed and added again.
    c.on_loop([&] { c.client->player_left("7"); });
    // 7 was listed, so its leaving removes it; its return, on the next line, adds it again.
    ASSERT_TRUE(state.wait_for([&] { return state.players == std::set<std::string>{"9"}; }));
    c.on_loop([&] { c.client->player_joined("7"); });
    ASSERT_TRUE(state.wait_for([&] { return state.players == std::set<std::string>{"7", "9"}; }));
    EXPECT_EQ(state.count("remove 10 absent") + state.count("remove 10"), 0u);
    // 7's departure freed a slot, but 10 had already left, so no second add of 10 was tried.
    EXPECT_EQ(state.count("add 10 full"), 1u) << "the room 7 left goes to no one who has gone";
    EXPECT_TRUE(state.wait_for([&] { return std::count(state.calls.begin(), state.calls.end(), "/health") >= 3; }))
        << "health pings every 50 ms";
    EXPECT_EQ(state.count("bad body"), 0u);
}

TEST(AgonesClient, ShutdownIsSentAndEndsThePings) {
    SidecarState state;
    StandInSidecar sidecar(state);
    ClientOnLoop c(sidecar.port());
    // Waits for any first request, so the client is known to be running before it is asked to shut
    // down.
    ASSERT_TRUE(state.wait_for([&] { return !state.calls.empty(); }));

    std::promise<void> told;
    c.on_loop([&] { c.client->shutdown([&] { told.set_value(); }); });
    // The callback passed to shutdown() must fire within 5 s.
    ASSERT_EQ(told.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(state.count("/shutdown"), 1u);
    const auto health_then = state.count("/health");
    std::this_thread::sleep_for(250ms);  // five ping intervals
    // The ping count must not grow after the shutdown.
    EXPECT_EQ(state.count("/health"), health_then);
    c.on_loop([&] { c.client->player_joined("1"); });
    std::this_thread::sleep_for(100ms);
    // A join after the shutdown must send no add.
    EXPECT_TRUE(state.list().empty()) << "nothing is listed after the shutdown";
}

TEST(AgonesClient, ListMissingFromTheFleetIsSaidOnceAndLeftAlone) {
    SidecarState state;
    state.has_list = false;
    StandInSidecar sidecar(state);
    ClientOnLoop c(sidecar.port());
    c.on_loop([&] {
        c.client->ready();
        c.client->player_joined("1");
        c.client->player_joined("2");
    });
    // Two joins, but the first 404 with code 5 makes the client stop sending list calls.
    ASSERT_TRUE(state.wait_for([&] { return std::count(state.calls.begin(), state.calls.end(), "no list") == 1; }));
    // Pings continue after the list is found missing.
    ASSERT_TRUE(state.wait_for([&] { return std::count(state.calls.begin(), state.calls.end(), "/health") >= 3; }));
    EXPECT_EQ(state.count("no list"), 1u);
    EXPECT_EQ(state.count("/ready"), 1u);
    // The missing list is reported to the log exactly once.
    EXPECT_EQ(occurrences(c.log.text(), "declares no list 'players'"), 1u);
}

TEST(AgonesClient, SidecarAbsentOrGoneIsRetriedAndSaidOnce) {
    // Nothing listens here yet, so the client's first requests all fail.
    const std::uint16_t port = vacant_port();
    SidecarState state;
    ClientOnLoop c(port);
    c.on_loop([&] {
        c.client->ready();
        c.client->player_joined("1");
    });
    std::this_thread::sleep_for(400ms);  // several tries at 20..80 ms
    // Several failed tries yield a single log line.
    EXPECT_EQ(occurrences(c.log.text(), "does not answer"), 1u) << c.log.text();
    {
        // The sidecar starts after the server, as it may in a pod.
        StandInSidecar sidecar(state, port);
        // The ready and the join queued while no sidecar answered arrive once one starts on the
        // same port.
        ASSERT_TRUE(state.wait_for([&] { return state.players == std::set<std::string>{"1"}; }));
        EXPECT_EQ(state.count("/ready"), 1u);
    }
    // Gone again: what is asked meanwhile waits for it.
    c.on_loop([&] {
        c.client->player_joined("2");
        // Queued while this sidecar is gone; the next sidecar shares state, so the list goes from
        // {"1"} to {"2"}.
        c.client->player_left("1");
    });
    std::this_thread::sleep_for(300ms);
    {
        StandInSidecar sidecar(state, port);
        ASSERT_TRUE(state.wait_for([&] { return state.players == std::set<std::string>{"2"}; }));
    }
    const auto log = c.log.text();
    // One "does not answer" and one "answers again" for each of the two outages.
    EXPECT_EQ(occurrences(log, "does not answer"), 2u) << log;
    EXPECT_EQ(occurrences(log, "answers again"), 2u) << log;
    // The second reconnection sends no second Ready.
    EXPECT_EQ(state.count("/ready"), 1u) << "Ready is said once";
}

TEST(AgonesClient, PortComesFromTheEnvironment) {
    // No value or an empty one falls back to port 9358.
    EXPECT_EQ(hall::agones_port_from(nullptr), std::optional<std::uint16_t>(9358));
    EXPECT_EQ(hall::agones_port_from(""), std::optional<std::uint16_t>(9358));
    EXPECT_EQ(hall::agones_port_from("59358"), std::optional<std::uint16_t>(59358));
    // Zero, anything above 65535, non-digits, a sign or a leading space all give no port.
    for (const char* bad : {"0", "65536", "93x", "-1", " 9358"}) EXPECT_FALSE(hall::agones_port_from(bad)) << bad;
}

// ---- the server program under --agones -----------------------------------

// ecopista-hall on ephemeral loopback ports, its standard error gathered.
class HallProgram {
public:
    // Spawns the server program with its standard error sent into a pipe, which a reader thread
    // gathers into log_.
    explicit HallProgram(std::uint16_t sdk_port) {
        int fds[2];
        // If the pipe cannot be made, pid_ stays -1 and started() is false.
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes standard error.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        // The child has no use for the read end.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string env_port = "AGONES_SDK_HTTP_PORT=" + std::to_string(sdk_port);
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("AGONES_SDK_HTTP_PORT=", 0) != 0) env.push_back(*e);
        env.push_back(const_cast<char*>(env_port.c_str()));
        env.push_back(nullptr);
        // Port 0 for both listeners lets the program choose free ports, which port() then reads
        // from its log.
        const char* argv[] = {ECOPISTA_HALL_EXE, "--port", "0", "--ws-port", "0", "--web-root", "", "--agones", nullptr};
        if (posix_spawn(&pid_, ECOPISTA_HALL_EXE, &actions, nullptr, const_cast<char**>(argv), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            char chunk[4096];
            for (;;) {
                const auto n = ::read(fd, chunk, sizeof chunk);
                // 0 means end of file and a negative value means a read error; both end the
                // reader.
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                log_.append(chunk, static_cast<std::size_t>(n));
                grew_.notify_all();
            }
            ::close(fd);
        });
    }
    ~HallProgram() {
        // The child is killed and reaped only if terminate() has not already collected its exit.
        // The join follows because the pipe closes only once the child has ended.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    bool started() const { return pid_ > 0; }
    // Waits (bounded) for the log to hold `needle`, and the end of its line.
    bool wait_for_log(const std::string& needle, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        return grew_.wait_for(lock, limit, [&] {
            const auto at = log_.find(needle);
            // Also requires a newline after the match, so a line still being written (such as a
            // port number cut short) is not parsed.
            return at != std::string::npos && log_.find('\n', at) != std::string::npos;
        });
    }
    std::string log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::uint16_t port() {
        const std::string marker = "listening on 127.0.0.1:";
        if (!wait_for_log(marker)) return 0;
        const auto text = log();
        return static_cast<std::uint16_t>(std::stoi(text.substr(text.find(marker) + marker.size())));
    }
    // SIGTERM, then the exit status within `limit` (-1 if it did not end).
    int terminate(std::chrono::milliseconds limit) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A normal exit gives its status; death by signal gives 128 plus the signal
                // number, as shells report it.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::string log_;
};

hall_test::TestSocket greeted_player(std::uint16_t port, const std::string& name) {
    auto s = hall_test::TestSocket::connect_to(port);
    // Sends a newline-ended hello that uses the name as both player_id and name.
    s.send_all("{\"type\": \"hello\", \"player_id\": \"" + name + "\", \"name\": \"" + name + "\"}\n");
    return s;
}

TEST(AgonesHallProgram, TellsTheSidecarItsLifeAndItsPlayers) {
    SidecarState state;
    StandInSidecar sidecar(state);
    HallProgram hall(sidecar.port());
    ASSERT_TRUE(hall.started());
    const auto port = hall.port();
    ASSERT_NE(port, 0) << hall.log();
    // The program says Ready once it is up, before any player arrives.
    ASSERT_TRUE(state.wait_for([&] { return std::count(state.calls.begin(), state.calls.end(), "/ready") == 1; }));

    std::vector<hall_test::TestSocket> players;
    for (const char* name : {"ana", "bea", "eva"}) {
        players.push_back(greeted_player(port, name));
        const auto welcome = players.back().read_line();
        ASSERT_TRUE(welcome && welcome->find("\"welcome\"") != std::string::npos) << hall.log();
    }
    // A connection that never greets is not a player.
    auto lurker = hall_test::TestSocket::connect_to(port);
    // Three players and not four, since the connection that never greets is left out of the list.
    ASSERT_TRUE(state.wait_for([&] { return state.players.size() == 3; })) << hall.log();
    const auto three = state.list();

    players[1].close();
    ASSERT_TRUE(state.wait_for([&] { return state.players.size() == 2; })) << hall.log();
    const auto two = state.list();
    // After one player closes, the two left must be among the three listed before.
    EXPECT_TRUE(std::includes(three.begin(), three.end(), two.begin(), two.end()));
    EXPECT_TRUE(state.wait_for([&] { return std::count(state.calls.begin(), state.calls.end(), "/health") >= 1; }));

    // SIGTERM must give exit status 0, after sending one /shutdown.
    EXPECT_EQ(hall.terminate(5s), 0) << hall.log();
    EXPECT_EQ(state.count("/shutdown"), 1u);
    EXPECT_EQ(state.count("bad body"), 0u);
}

TEST(AgonesHallProgram, PlaysOnWithoutTheSidecar) {
    HallProgram hall(vacant_port());
    ASSERT_TRUE(hall.started());
    const auto port = hall.port();
    ASSERT_NE(port, 0) << hall.log();
    // The failed sidecar is reported, but the program still accepts players.
    ASSERT_TRUE(hall.wait_for_log("does not answer")) << hall.log();
    auto ana = greeted_player(port, "ana");
    const auto welcome = ana.read_line();
    ASSERT_TRUE(welcome && welcome->find("\"welcome\"") != std::string::npos) << hall.log();
    std::this_thread::sleep_for(600ms);  // a few more tries
    // The stop waits out the shutdown's patience (1.5 s) at most.
    EXPECT_EQ(hall.terminate(5s), 0) << hall.log();
    // Reported once, however many retries there were.
    EXPECT_EQ(occurrences(hall.log(), "does not answer"), 1u) << hall.log();
}

}  // namespace
