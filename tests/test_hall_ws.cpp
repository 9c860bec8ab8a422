// The hall's WebSocket port: the same protocol and limits as the TCP port,
// over real loopback sockets, and the web edition's files served beside it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "hall_web.h"
#include "test_hall_ws_client.h"

using hall_test::RunningHall;
using hall_test::TestSocket;
using hall_test::WsClient;
using hall_test::raw_close_code;
using hall_test::raw_handshake;
using hall_test::ws_frame;

namespace {

const std::string kWelcome = "{\"type\": \"welcome\", \"lanes\": [10, 15, 20, 25, 30, 40]}";

// Counts matches by restarting the search one past each hit, so overlapping matches count too:
// "aa" holds "a" twice and "aaa" holds "aa" twice.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; ++at) ++n;
    return n;
}

// Inflates a whole gzip body in one call into a 1 MiB buffer. The 15 + 16 asks zlib for the gzip
// wrapper rather than its own. Anything that does not end the stream there returns the marker
// "(not gzip)", which then fails the comparison with the file: input that is not gzip, input cut
// short, or output larger than the buffer.
std::string gunzip(const std::string& bytes) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    // Keeps only the bytes inflate actually wrote, whatever rc turns out to be.
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "(not gzip)";
}

}  // namespace

// ---- the protocol over WebSocket -------------------------------------------

TEST(WsHall, PlayersOverBothPortsShareTheHallAndPlayerIdsStayPrivate) {
    RunningHall server;
    WsClient ws;
    ASSERT_TRUE(ws.open(server.ws_port())) << ws.error().message();
    ASSERT_TRUE(ws.send("{\"type\": \"hello\", \"player_id\": \"secret-ws-id\", \"name\": \"Web\"}"));
    EXPECT_EQ(ws.read(), kWelcome);
    EXPECT_TRUE(ws.read_type("roster").has_value());

    // The TCP player joins after the web player. Its own welcome is read at once, and what the
    // hall tells it about the web player stays queued for the status loop below.
    auto tcp = TestSocket::connect_to(server.port());
    tcp.send_all("{\"type\": \"hello\", \"player_id\": \"secret-tcp-id\", \"name\": \"Tcp\"}\n");
    ASSERT_EQ(tcp.read_line().value_or(""), kWelcome);

    // A request split over two lines inside one message is one request.
    ASSERT_TRUE(ws.send("{\"type\":\n\"enter_lane\", \"lane\": 20}"));
    // Filled only at the end, after the TCP player has left, so it holds the news of both that
    // player's arrival and its departure.
    std::string heard_by_ws;
    auto ok = ws.read_type("enter_lane_ok");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, "{\"type\": \"enter_lane_ok\", \"lane\": 20}");
    ASSERT_TRUE(ws.send("{\"type\": \"status_request\"}"));
    auto status = ws.read_type("status");
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->find("\"20\": \"occupied\""), std::string::npos) << *status;

    // The TCP player hears the web player come in and take the lane, and
    // never its player id; nor the other way round.
    tcp.send_all("{\"type\": \"status_request\"}\n");
    std::string heard_by_tcp;
    // The first read uses the default wait and later ones wait 2 s. The loop stops at the status
    // reply, so everything gathered before it is what the TCP player was told meanwhile.
    for (auto line = tcp.read_line(); line; line = tcp.read_line(2000)) {
        heard_by_tcp += *line + "\n";
        if (line->find("\"status\"") != std::string::npos) break;
    }
    EXPECT_NE(heard_by_tcp.find("\"20\": \"occupied\""), std::string::npos) << heard_by_tcp;
    tcp.send_all("{\"type\": \"bye\"}\n");
    // bye is expected to make the server end the TCP connection, so the read reaches the end of
    // the stream.
    EXPECT_TRUE(tcp.read_to_end().has_value());
    // Drains until half a second passes with nothing new; the first time-out ends the loop.
    for (auto m = ws.read(500); m; m = ws.read(500)) heard_by_ws += *m + "\n";
    EXPECT_NE(heard_by_ws.find("Tcp"), std::string::npos) << heard_by_ws;
    EXPECT_EQ(heard_by_tcp.find("secret-ws-id"), std::string::npos) << heard_by_tcp;
    EXPECT_EQ(heard_by_ws.find("secret-tcp-id"), std::string::npos) << heard_by_ws;

    // The log is read only after stop, so it is complete. Unlike what the peers hear, the server's
    // own log does record the web player's id.
    server.stop();
    EXPECT_NE(server.log().find("hello name=\"Web\" player_id=secret-ws-id"), std::string::npos);
}

// A web player that reads nothing while a walker floods the hall with
// footsteps: the server's socket fills, what the kernel does not take at
// once goes later, and once the player reads again every frame arrives
// whole (Beast would fail on a torn one) and the news dropped meanwhile
// never cuts it off.
TEST(WsHall, AListenerThatStopsReadingGetsWholeFramesOnceItReadsAgain) {
    // A small server send buffer makes the listener's socket fill after a few frames. The lifted
    // rate limits let all 20000 moves through unthrottled, so any drops come from the full socket
    // and not from refused input.
    hall::HallServerOptions options;
    options.limits.socket_send_buffer = 4096;
    options.limits.lines_per_second = std::numeric_limits<double>::infinity();
    options.limits.line_burst = std::numeric_limits<double>::infinity();
    options.limits.moves_per_second = std::numeric_limits<double>::infinity();
    options.limits.move_burst = std::numeric_limits<double>::infinity();
    RunningHall server(options);
    WsClient listener;
    ASSERT_TRUE(listener.open(server.ws_port(), "", "", 4096)) << listener.error().message();
    ASSERT_TRUE(listener.send("{\"type\": \"hello\", \"player_id\": \"sorda\", \"name\": \"Sorda\"}"));
    ASSERT_TRUE(listener.read_type("roster").has_value());

    auto walker = TestSocket::connect_to(server.port());
    ASSERT_TRUE(walker.send_all("{\"type\": \"hello\", \"player_id\": \"paseante\", \"name\": \"Paseante\"}\n"
                                "{\"type\": \"enter_lane\", \"lane\": 10}\n"));
    constexpr int kSteps = 20000;  // about 1.3 MB of footsteps
    std::string steps;
    // x alternates between 20 and 21, so each move lands somewhere new.
    for (int i = 0; i < kSteps; ++i)
        steps += "{\"type\": \"move\", \"x\": " + std::to_string(20 + i % 2) + ", \"y\": 6}\n";
    steps += "{\"type\": \"status_request\"}\n";
    ASSERT_TRUE(walker.send_all(steps));
    // Waits for the walker's own status reply, which comes after all of its moves. The whole flood
    // has therefore been handled before the listener reads anything.
    bool walker_served = false;
    for (auto line = walker.read_line(20000); line; line = walker.read_line(20000))
        if (line->rfind("{\"type\": \"status\"", 0) == 0) {
            walker_served = true;
            break;
        }
    ASSERT_TRUE(walker_served);

    ASSERT_TRUE(listener.send("{\"type\": \"status_request\"}"));
    std::size_t footsteps = 0;
    bool status = false;
    // Bounded at twice the steps so that a stream which never yields status still ends. Each read
    // must succeed within 10 s, so a torn frame or a close fails here and reports how many
    // footsteps got through.
    for (int i = 0; i < 2 * kSteps && !status; ++i) {
        auto m = listener.read(10000);
        ASSERT_TRUE(m.has_value()) << "after " << footsteps << " footsteps: " << listener.error().message();
        footsteps += m->find("\"footstep\"") != std::string::npos;
        status = m->rfind("{\"type\": \"status\"", 0) == 0;
    }
    EXPECT_TRUE(status);
    EXPECT_GT(footsteps, 0u);
    // Getting more than none but fewer than all shows that frames were dropped while the listener
    // itself stayed connected.
    EXPECT_LT(footsteps, static_cast<std::size_t>(kSteps));  // some were dropped: the socket was full
    server.stop();
    // The absence of "not reading" means the listener was never dropped for falling behind.
    EXPECT_EQ(server.log().find("not reading"), std::string::npos) << server.log();
}

TEST(WsHall, MalformedFramesAndMessagesGetTheirCloseCodes) {
    hall::HallServerOptions options;
    // A short line time-out, so the fragmented case ends after 0.3 s.
    options.limits.line_timeout = 0.3;
    RunningHall server(options);
    const std::string hello = ws_frame(1, "{\"type\": \"hello\"}");
    struct Case {
        const char* what;
        std::string frames;
        int code;
        const char* logged;
    };
    // Each case pairs raw frames with the close code the server must send (per RFC 6455: 1009 too
    // big, 1003 unsupported data, 1002 protocol error, 1008 policy violation) and with text that
    // must show up in the log.
    const std::vector<Case> cases = {
        {"oversized", ws_frame(1, std::string(hall::HallLimits{}.max_line + 1, ' ')), 1009, "message too long"},
        {"binary", hello + ws_frame(2, "{\"type\": \"status_request\"}"), 1003, "binary message"},
        {"unmasked", ws_frame(1, "{\"type\": \"hello\"}", true, false), 1002, "closed ("},
        // The first fragment of a message that never ends: the line
        // time-out, with its parting error.
        {"fragmented forever", hello + ws_frame(1, "{\"type\": ", false), 1008, "unfinished line held for 0.3 s"},
    };
    // A fresh raw connection for each case, so one case's close cannot hide another's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = TestSocket::connect_to(server.ws_port());
        ASSERT_NE(raw_handshake(s, server.ws_port()).find(" 101 "), std::string::npos);
        s.send_all(c.frames);
        std::string texts;
        EXPECT_EQ(raw_close_code(s, &texts), c.code) << texts;
        // Only the time-out close is preceded by an error message in a text frame.
        if (c.code == 1008) {
            EXPECT_NE(texts.find("\"error\""), std::string::npos) << texts;
        }
        // Polls the log of the running server, since the server is not stopped between cases.
        EXPECT_TRUE(server.wait_for_log(c.logged).has_value()) << server.log_so_far().value_or("");
    }
}

TEST(WsHall, HandshakesAndGreetingsThatNeverComeAreCutOffAtTheGreetTimeout) {
    hall::HallServerOptions options;
    options.limits.greet_timeout = 0.3;
    RunningHall server(options);
    // Three kinds of stalled peer: an HTTP request cut off mid-header, a connection that sends
    // nothing at all, and one that upgrades but never says hello.
    auto half_request = TestSocket::connect_to(server.ws_port());
    half_request.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: web");
    auto silent = TestSocket::connect_to(server.ws_port());
    auto no_hello = TestSocket::connect_to(server.ws_port());
    ASSERT_NE(raw_handshake(no_hello, server.ws_port()).find(" 101 "), std::string::npos);
    // The first two never finished an upgrade, so they are closed at the socket level with no
    // WebSocket close frame. Only the third gets close code 1008 and a message.
    EXPECT_TRUE(half_request.read_to_end().has_value());
    EXPECT_TRUE(silent.read_to_end().has_value());
    std::string texts;
    EXPECT_EQ(raw_close_code(no_hello, &texts), 1008);
    EXPECT_NE(texts.find("No ha llegado el saludo a tiempo"), std::string::npos) << texts;
    server.stop();
    // Two such lines, one for each peer that never finished a request; the peer that upgraded is
    // cut off for its missing greeting instead.
    EXPECT_EQ(count_of(server.log(), "cut off: no request within 0.3 s"), 2u) << server.log();
    // A bad handshake is answered 400 by the handshake itself.
    RunningHall other;
    auto bad = TestSocket::connect_to(other.ws_port());
    // The request lacks Sec-WebSocket-Key and Sec-WebSocket-Version, so the upgrade is refused.
    bad.send_all("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    // rfind at position 0 checks that the status line begins with this text.
    EXPECT_EQ(bad.read_line().value_or("").rfind("HTTP/1.1 400", 0), 0u);
}

TEST(WsHall, OnlyAllowedOriginsMayOpenTheHall) {
    RunningHall own;
    // The origin of the page this hall would serve itself, which is its WebSocket port on
    // loopback.
    const std::string own_page = "http://127.0.0.1:" + std::to_string(own.ws_port());
    hall::HallServerOptions listed;
    // With a list set, only the listed origins may open, and the hall's own loopback origin is
    // refused (last case).
    listed.allowed_origins = {"https://bolos.example"};
    RunningHall proxied(listed);
    struct Case {
        RunningHall* server;
        std::string origin;
        bool opens;
    };
    // An empty origin opens. A different port on the same host, or the literal "null", counts as a
    // foreign origin.
    const std::vector<Case> cases = {
        {&own, "", true},  // not a browser
        {&own, own_page, true},
        {&own, "http://evil.example", false},
        {&own, "http://127.0.0.1:1", false},
        {&own, "null", false},
        {&proxied, "https://bolos.example", true},
        {&proxied, "http://127.0.0.1:" + std::to_string(proxied.ws_port()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        WsClient ws;
        EXPECT_EQ(ws.open(c.server->ws_port(), c.origin), c.opens);
        if (!c.opens) {
            // A refusal happens at the handshake, which is answered with 403.
            EXPECT_EQ(ws.response().result_int(), 403);
        }
    }
}

TEST(HallAddressCap, BothPortsCountTogetherAndTheOneOverTheCapIsToldWhy) {
    RunningHall server({}, /*keep_address_cap=*/true);  // the default cap, 16
    const std::string refusal = "Demasiadas conexiones desde tu dirección";
    std::vector<TestSocket> tcp;
    std::vector<std::unique_ptr<WsClient>> ws;
    // Eight connections on each port fill the default 16 slots, which shows that both ports count
    // against one total per address.
    for (int i = 0; i < 8; ++i) {
        tcp.push_back(TestSocket::connect_to(server.port()));
        tcp.back().send_all("{\"type\": \"hello\"}\n");
        ASSERT_EQ(tcp.back().read_line().value_or(""), kWelcome);
        ws.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(ws.back()->open(server.ws_port()));
        ws.back()->send("{\"type\": \"hello\"}");
        ASSERT_EQ(ws.back()->read(), kWelcome);
    }
    // Each over-the-cap connection is accepted long enough to hear why. On TCP it gets a line and
    // then the end of the stream. On WebSocket it completes the handshake, gets the message, and
    // receives close code 1008.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto over = TestSocket::connect_to(server.port());
        EXPECT_NE(over.read_line().value_or("").find(refusal), std::string::npos);
        EXPECT_TRUE(over.read_to_end().has_value());
        WsClient over_ws;
        ASSERT_TRUE(over_ws.open(server.ws_port()));
        EXPECT_NE(over_ws.read().value_or("").find(refusal), std::string::npos);
        EXPECT_EQ(over_ws.read_to_close(), 1008);
    }
    // One leaves: a newcomer gets in.
    tcp.pop_back();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 s for the log to show the closes, so the freed slot is known to the hall
    // before the newcomer tries.
    while (count_of(server.log_so_far().value_or(""), ": closed (") < 4 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WsClient newcomer;
    ASSERT_TRUE(newcomer.open(server.ws_port()));
    newcomer.send("{\"type\": \"hello\"}");
    EXPECT_EQ(newcomer.read(), kWelcome);
    server.stop();
    // Six refusals, one line.
    EXPECT_EQ(count_of(server.log(), "refused: more than 16 connections from 127.0.0.1"), 1u) << server.log();
}

TEST(HallLog, APlayerRefusedASecondLaneIsLoggedOncePerConnection) {
    RunningHall server;
    // The first connection takes lane 20 as player p1; the loop skips lines until the grant
    // arrives.
    auto first = TestSocket::connect_to(server.port());
    first.send_all("{\"type\": \"hello\", \"player_id\": \"p1\"}\n{\"type\": \"enter_lane\", \"lane\": 20}\n");
    for (auto line = first.read_line(); line && line->find("enter_lane_ok") == std::string::npos;)
        line = first.read_line();
    // A second connection, over WebSocket, claims the same player id. Each of its five attempts is
    // denied, yet only one log line is expected for the connection.
    WsClient second;
    ASSERT_TRUE(second.open(server.ws_port()));
    second.send("{\"type\": \"hello\", \"player_id\": \"p1\"}");
    ASSERT_TRUE(second.read_type("roster").has_value());
    for (int i = 0; i < 5; ++i) {
        second.send("{\"type\": \"enter_lane\", \"lane\": 25}");
        ASSERT_TRUE(second.read_type("enter_lane_denied").has_value());
    }
    server.stop();
    EXPECT_EQ(count_of(server.log(), "denied: player p1 holds lane 20"), 1u) << server.log();
}

TEST(HallAddressCap, OnlyATrustedProxyNamesThePlayersAddress) {
    hall::HallServerOptions options;
    // One connection per address, so a second connection from an address already held is refused.
    options.limits.max_per_address = 1;
    options.trusted_proxies = {"127.0.0.1"};
    RunningHall behind_proxy(options, true);
    // The second hall is built from the same options with the proxy list emptied.
    options.trusted_proxies.clear();
    RunningHall direct(options, true);
    struct Case {
        RunningHall* server;
        std::vector<std::string> forwarded_for;  // one connection each, held open together
        std::vector<bool> welcomed;
    };
    const std::vector<Case> cases = {
        // The proxy's last hop is the player's address, whatever came before it.
        {&behind_proxy, {"10.0.0.1", "203.0.113.9, 10.0.0.1", "10.0.0.2"}, {true, false, true}},
        // From an untrusted peer the header is ignored: all come from 127.0.0.1.
        {&direct, {"10.0.0.1", "10.0.0.2"}, {true, false}},
    };
    for (const auto& c : cases) {
        // Kept open for the rest of the case, so each new connection counts against the ones
        // before it; all of them close when the vector goes out of scope.
        std::vector<std::unique_ptr<WsClient>> held;
        for (std::size_t i = 0; i < c.forwarded_for.size(); ++i) {
            SCOPED_TRACE(c.forwarded_for[i]);
            held.push_back(std::make_unique<WsClient>());
            // The third argument is the forwarded-for value this connection presents.
            ASSERT_TRUE(held.back()->open(c.server->ws_port(), "", c.forwarded_for[i]));
            held.back()->send("{\"type\": \"hello\"}");
            // A refused connection hears something other than the welcome.
            EXPECT_EQ(held.back()->read() == kWelcome, c.welcomed[i]);
        }
    }
    behind_proxy.stop();
    // The log names the forwarded address together with the proxy peer it came through.
    EXPECT_NE(behind_proxy.log().find("10.0.0.2 via 127.0.0.1:"), std::string::npos) << behind_proxy.log();
}

TEST(WsHall, APeerThatAnswersNoPingIsClosedOneThatAnswersStays) {
    hall::HallServerOptions options;
    // With a 0.2 s interval, the expected log text shows a peer is cut off after 0.4 s without a
    // pong.
    options.limits.ws_ping_interval = 0.2;
    RunningHall server(options);
    auto mute = TestSocket::connect_to(server.ws_port());
    ASSERT_NE(raw_handshake(mute, server.ws_port()).find(" 101 "), std::string::npos);
    // The mute peer greets over a raw socket and then neither reads nor answers pings.
    mute.send_all(ws_frame(1, "{\"type\": \"hello\"}"));
    WsClient answering;  // Beast answers pings while it reads
    ASSERT_TRUE(answering.open(server.ws_port()));
    answering.send("{\"type\": \"hello\"}");
    ASSERT_EQ(answering.read(), kWelcome);
    ASSERT_TRUE(answering.read_type("roster").has_value());
    // Seven intervals with nothing to read, pings answered: still open when
    // the client gives up waiting, not closed by the server. (The news of
    // the mute one leaving comes first.) Meanwhile the mute one is cut off.
    const auto start = std::chrono::steady_clock::now();
    // Reads until 1.5 s pass with nothing; the news of the mute peer leaving arrives first and
    // restarts the wait.
    while (answering.read(1500)) {
    }
    // The loop must end by time-out and not by a close or another error.
    EXPECT_EQ(answering.error(), boost::asio::error::timed_out) << answering.error().message();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    auto rest = mute.read_to_end(1000);
    ASSERT_TRUE(rest.has_value());
    // 0x89 is a final frame with opcode 9, which is the first byte of a server ping.
    EXPECT_NE(rest->find('\x89'), std::string::npos);  // it was pinged
    server.stop();
    EXPECT_NE(server.log().find("cut off: no answer to pings for 0.4 s"), std::string::npos) << server.log();
}

// ---- players that doze --------------------------------------------------------

namespace {

// A quick sweep (a tenth of the shorter time-out), so a quiet player dozes
// within a few tenths of a second.
hall::HallServerOptions dozing_options() {
    // Both time-outs are 1 s, so the sweep runs about every 0.1 s.
    hall::HallServerOptions options;
    options.limits.greet_timeout = 1.0;
    options.limits.line_timeout = 1.0;
    return options;
}

// Asks for the dozing count on the server's own loop every 20 ms until it equals n or the time is
// up; reaching n once is enough.
bool dozing_becomes(RunningHall& server, std::size_t n, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (server.on_loop([](hall::HallServer& s) { return s.dozing_count(); }) == n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct Frame {
    int opcode;
    std::string payload;
};

// The server's (unmasked) frames in `bytes`, up to the first incomplete one.
std::vector<Frame> frames_of(const std::string& bytes) {
    std::vector<Frame> frames;
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        std::size_t len = static_cast<unsigned char>(bytes[at + 1]) & 0x7f;
        std::size_t head = 2;
        if (len == 126) {
            if (at + 4 > bytes.size()) break;
            len = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
            head = 4;
        }
        // Stops at a frame whose payload has not fully arrived, leaving it out.
        if (at + head + len > bytes.size()) break;
        frames.push_back({static_cast<unsigned char>(bytes[at]) & 0x0f, bytes.substr(at + head, len)});
        at += head + len;
    }
    return frames;
}

}  // namespace

TEST(WsDozing, AQuietPlayerDozesAndWakesForWhatEitherSideSends) {
    auto options = dozing_options();
    options.limits.ws_ping_interval = 0.5;
    RunningHall server(options);
    WsClient web;
    ASSERT_TRUE(web.open(server.ws_port()));
    ASSERT_TRUE(web.send("{\"type\": \"hello\", \"name\": \"Web\"}"));
    ASSERT_EQ(web.read(), kWelcome);
    ASSERT_TRUE(web.read_type("roster").has_value());
    // Once the greeting is done and nothing more happens, the player settles into dozing.
    ASSERT_TRUE(dozing_becomes(server, 1));

    // The hall writes to a dozing player: a TCP player comes in.
    auto tcp = TestSocket::connect_to(server.port());
    tcp.send_all("{\"type\": \"hello\", \"name\": \"Tcp\"}\n");
    auto news = web.read_type("presence");
    ASSERT_TRUE(news.has_value());
    EXPECT_NE(news->find("Tcp"), std::string::npos) << *news;
    // Writing news to a dozing player does not leave it awake afterwards.
    ASSERT_TRUE(dozing_becomes(server, 1));

    // A dozing player asks, twice over, and is answered each time.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(web.send("{\"type\": \"status_request\"}"));
        EXPECT_TRUE(web.read_type("status").has_value());
        ASSERT_TRUE(dozing_becomes(server, 1));
    }

    // The server's pings wake it too, and its pongs count: after four ping
    // intervals with nothing to read it is still there.
    EXPECT_FALSE(web.read(2000).has_value());
    EXPECT_EQ(web.error(), boost::asio::error::timed_out) << web.error().message();
    server.stop();
    EXPECT_EQ(server.log().find("no answer to pings"), std::string::npos) << server.log();
}

// Frames from a raw client, each sent to a dozing player: a request split
// inside its header or between header and payload, a ping, and the close.
TEST(WsDozing, WhatADozingPlayerSendsIsTakenWholeUpToItsClose) {
    RunningHall server(dozing_options());
    auto s = TestSocket::connect_to(server.ws_port());
    ASSERT_NE(raw_handshake(s, server.ws_port()).find(" 101 "), std::string::npos);
    s.send_all(ws_frame(1, "{\"type\": \"hello\"}"));
    ASSERT_TRUE(dozing_becomes(server, 1));

    const std::string request = ws_frame(1, "{\"type\": \"status_request\"}");
    // Split 3 falls inside the head and mask key. Split 6 falls right after the mask key and
    // before the payload, whose short length fits the 2-byte head.
    for (std::size_t split : {3u, 6u}) {  // 2 bytes of head and 4 of mask key
        SCOPED_TRACE(split);
        s.send_all(request.substr(0, split));
        // Half a frame keeps the player awake over several sweeps.
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        // After more than three sweeps with half a frame in, the count is still 0: the player has
        // not dozed.
        EXPECT_EQ(server.on_loop([](hall::HallServer& h) { return h.dozing_count(); }), 0u);
        s.send_all(request.substr(split));
        ASSERT_TRUE(dozing_becomes(server, 1));
    }
    // A ping carrying "hi", which the server must echo in a pong.
    s.send_all(ws_frame(9, "hi"));
    ASSERT_TRUE(dozing_becomes(server, 1));
    // A close frame whose payload is code 1000 as two big-endian bytes.
    s.send_all(ws_frame(8, std::string("\x03\xe8", 2)));

    auto all = s.read_to_end();
    ASSERT_TRUE(all.has_value());
    s.close();  // the server's teardown waits for our end
    int statuses = 0, pongs = 0, closes = 0;
    // frames_of reads the server's replies in order; each kind is counted by opcode and payload.
    for (const auto& f : frames_of(*all)) {
        if (f.opcode == 1 && f.payload.find("\"type\": \"status\"") != std::string::npos) ++statuses;
        if (f.opcode == 10 && f.payload == "hi") ++pongs;
        if (f.opcode == 8 && f.payload.substr(0, 2) == std::string("\x03\xe8", 2)) ++closes;
    }
    EXPECT_EQ(statuses, 2);
    EXPECT_EQ(pongs, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(server.wait_for_log("disconnected").has_value()) << server.log_so_far().value_or("");
    // Once the player has disconnected, nobody is left dozing.
    EXPECT_EQ(server.on_loop([](hall::HallServer& h) { return h.dozing_count(); }), 0u);
}

// ---- the web edition's files ------------------------------------------------

class WebFiles : public ::testing::Test {
protected:
    // The directory name carries the process id and the test name, so concurrent runs and tests do
    // not share it. remove_all clears anything left over first.
    void SetUp() override {
        base = std::filesystem::temp_directory_path() /
               ("ecopista-web-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base);
        root = base / "site";
        std::filesystem::create_directories(root / "sounds");
        write(root / "index.html", "<!doctype html><title>Ecopista</title>");
        std::string js;
        // 500 lines of script, large enough to be compressed, unlike the short index.html.
        for (int i = 0; i < 500; ++i) js += "console.log('ecopista " + std::to_string(i) + "');\n";
        write(root / "app.js", js);
        write(root / "app.wasm", std::string(4000, '\0'));
        write(root / "sounds" / "strike.mp3", "ID3 not really an mp3");
        write(root / "data.json", "{}");
        write(root / "style.css", "body{}");
        write(root / "manifest.webmanifest", R"({"name": "Ecopista", "start_url": "./"})");
        write(root / "sw.js", "self.addEventListener('fetch', function () {});");
        write(base / "secret.txt", "SECRET");
        // leak.txt points outside the root and alias.js points at a file inside it; the cases
        // expect only the second to be served.
        std::filesystem::create_symlink(base / "secret.txt", root / "leak.txt");
        std::filesystem::create_symlink(root / "app.js", root / "alias.js");
    }
    void TearDown() override { std::filesystem::remove_all(base); }
    static void write(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }

    std::filesystem::path base, root;
};

TEST_F(WebFiles, FilesAreServedWithTheirTypeCompressionAndValidatorAndNothingOutside) {
    hall::WebRoot web(root);
    struct Case {
        std::string method, target, accept;
        int status;
        std::string type;
        bool gzip;
    };
    // In these cases gzip is chosen only when the client accepts it (q=0 refuses it), the file is
    // not the mp3, and the file is large enough. Targets that climb out of the root get 400,
    // whether the dots are plain or percent-encoded in either case or a backslash is encoded; so
    // do a bad escape and an absolute URL.
    const std::vector<Case> cases = {
        {"GET", "/", "", 200, "text/html; charset=utf-8", false},
        {"GET", "/index.html?v=3", "gzip", 200, "text/html; charset=utf-8", false},  // too small to pay
        {"GET", "/app.js", "gzip, deflate, br", 200, "text/javascript; charset=utf-8", true},
        {"GET", "/app.js", "gzip;q=0, deflate", 200, "text/javascript; charset=utf-8", false},
        {"HEAD", "/app.wasm", "*", 200, "application/wasm", true},
        {"GET", "/sounds/strike.mp3", "gzip", 200, "audio/mpeg", false},
        {"GET", "/data.json", "", 200, "application/json", false},
        {"GET", "/style.css", "", 200, "text/css; charset=utf-8", false},
        {"GET", "/manifest.webmanifest", "", 200, "application/manifest+json", false},
        {"GET", "/sw.js", "", 200, "text/javascript; charset=utf-8", false},
        {"GET", "/alias.js", "", 200, "text/javascript; charset=utf-8", false},  // a link within the folder
        {"GET", "/../secret.txt", "", 400, "", false},
        {"GET", "/sounds/../../secret.txt", "", 400, "", false},
        {"GET", "/%2e%2e/secret.txt", "", 400, "", false},
        {"GET", "/sounds/%2E%2E/%2e%2e/secret.txt", "", 400, "", false},
        {"GET", "/..%5csecret.txt", "", 400, "", false},
        {"GET", "/bad%zz", "", 400, "", false},
        {"GET", "/leak.txt", "", 404, "", false},  // a link leading out
        {"GET", "/sounds/", "", 404, "", false},   // no listing
        {"GET", "/sounds", "", 404, "", false},
        {"GET", "/missing.js", "", 404, "", false},
        {"POST", "/index.html", "", 405, "", false},
        {"GET", "http://x/index.html", "", 400, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // The last argument is the If-None-Match value, empty here.
        auto r = web.get(c.method, c.target, c.accept, "");
        EXPECT_EQ(r.status, c.status);
        // Non-200 replies carry no body, and their text never contains the content of the file
        // outside the root.
        if (c.status != 200) {
            EXPECT_EQ(r.body, nullptr);
            EXPECT_EQ(r.text.find("SECRET"), std::string::npos);
            continue;
        }
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(r.gzip, c.gzip);
        EXPECT_EQ(r.cache_control, "no-cache");
        ASSERT_NE(r.body, nullptr);
        EXPECT_FALSE(r.etag.empty());
        // Strips the slash and any query. For "/index.html?v=3", find gives 11, so substr(1, 10)
        // is "index.html". Without a '?', npos - 1 reads to the end.
        const std::string name = c.target == "/" ? "index.html" : c.target.substr(1, c.target.find('?') - 1);
        std::ifstream in(root / name, std::ios::binary);
        const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // HEAD results are compared too, so WebRoot returns the body for HEAD as well.
        EXPECT_EQ(c.gzip ? gunzip(*r.body) : *r.body, want);
    }
}

TEST_F(WebFiles, AValidatorThatMatchesGets304AndAChangedFileIsReadAgain) {
    hall::WebRoot web(root);
    const auto plain = web.get("GET", "/app.js", "", "");
    const auto packed = web.get("GET", "/app.js", "gzip", "");
    // Each encoding gets its own tag, so a cached plain body is never validated as the gzip one,
    // or the other way round.
    ASSERT_NE(plain.etag, packed.etag);  // each form has its own tag
    EXPECT_EQ(web.get("GET", "/app.js", "", plain.etag).status, 304);
    // A list that includes another tag and the weak W/ form still matches.
    EXPECT_EQ(web.get("GET", "/app.js", "gzip", "\"other\", W/" + packed.etag).status, 304);
    EXPECT_EQ(web.get("GET", "/app.js", "gzip", plain.etag).status, 200);
    // The new content differs, so the old plain tag no longer matches and the file is read again.
    write(root / "app.js", "console.log('nueva versión, más larga');");
    const auto changed = web.get("GET", "/app.js", "", plain.etag);
    EXPECT_EQ(changed.status, 200);
    ASSERT_NE(changed.body, nullptr);
    EXPECT_EQ(*changed.body, "console.log('nueva versión, más larga');");
    // An empty root or a missing folder answers 404 to everything.
    EXPECT_EQ(hall::WebRoot("").get("GET", "/", "", "").status, 404);
    EXPECT_EQ(hall::WebRoot(base / "absent").get("GET", "/", "", "").status, 404);
}

TEST_F(WebFiles, TheWebSocketPortServesThePageOverHttp) {
    hall::HallServerOptions options;
    options.web_root = root.string();
    RunningHall server(options);
    auto s = TestSocket::connect_to(server.ws_port());
    // Two requests on one connection: the second revalidates.
    s.send_all("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n");
    std::string head;
    std::string etag;
    // Header lines run until the blank one, which read_line returns as a lone "\r". The ETag value
    // is cut after "ETag: " and before that trailing "\r".
    for (auto line = s.read_line(); line && *line != "\r"; line = s.read_line()) {
        head += *line + "\n";
        if (line->rfind("ETag: ", 0) == 0) etag = line->substr(6, line->size() - 7);
    }
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Encoding: gzip"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/javascript; charset=utf-8"), std::string::npos) << head;
    ASSERT_FALSE(etag.empty());
    s.send_all("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\nIf-None-Match: " + etag +
               "\r\nConnection: close\r\n\r\n");
    auto rest = s.read_to_end();
    ASSERT_TRUE(rest.has_value());
    EXPECT_NE(rest->find("HTTP/1.1 304 Not Modified"), std::string::npos) << *rest;

    // What installs the page: the manifest by its own type, and the worker
    // never kept by the browser without asking (a long life would hold a
    // player on an old version).
    const std::vector<std::pair<std::string, std::string>> wanted = {
        {"/manifest.webmanifest", "Content-Type: application/manifest+json"},
        {"/sw.js", "Cache-Control: no-cache"},
    };
    for (const auto& [target, header] : wanted) {
        auto c = TestSocket::connect_to(server.ws_port());
        // Connection: close makes the reply end the stream, so read_to_end returns the whole of
        // it.
        c.send_all("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        auto reply = c.read_to_end();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->rfind("HTTP/1.1 200 OK", 0), 0u) << *reply;
        EXPECT_NE(reply->find(header + "\r\n"), std::string::npos) << *reply;
    }
}
