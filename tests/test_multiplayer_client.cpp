/*
 * Tests the hall's line-based JSON wire format and the desktop MultiplayerClient, first against a
 * scripted TestSocket peer and then against a running hall server. The client hands every callback
 * to a ManualScheduler, so each test pumps it (pump_until, run_posted) before checking what a
 * Recorder collected. The wire tests cover the spacing and encoding of to_line, what decode_line
 * accepts, how LineFramer splits and bounds its input, and the typed accessors. The client tests
 * check message order, that each failure gives exactly one error, that nothing arrives after
 * close, and that the owner may destroy the client from inside its own callbacks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/multiplayer_client.h"
#include "hall/hall_protocol.h"
#include "support/manual_scheduler.h"
#include "test_hall_net.h"

using hall::Message;
using hall_test::pump_until;
using hall_test::RunningHall;
using hall_test::TestListener;
using hall_test::TestSocket;

// ---- wire format -----------------------------------------------------------

TEST(HallWire, ClientMessagesUseTheProtocolSpacingAndRawUtf8) {
    // Each message is paired with the exact line to_line must give, trailing line feed included.
    struct Case {
        Message msg;
        std::string line;
    };
    const std::vector<Case> cases = {
        {hall::enter_lane_message(20), "{\"type\": \"enter_lane\", \"lane\": 20}\n"},
        {hall::leave_lane_message(40), "{\"type\": \"leave_lane\", \"lane\": 40}\n"},
        {hall::status_request_message(), "{\"type\": \"status_request\"}\n"},
        {hall::bye_message(), "{\"type\": \"bye\"}\n"},
        {hall::hello_message("0f8fad5b-d9cb-469f-a165-70867728950e", "Ñandú \"José\""),
         "{\"type\": \"hello\", \"player_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\", "
         "\"name\": \"Ñandú \\\"José\\\"\"}\n"},
        // Nested values keep the same spacing; member order is insertion order.
        {hall::MessageBuilder("status")
             .with("lanes", Message{{"10", "free"}, {"15", "occupied"}})
             .with("list", Message::array({1, 2}))
             .message(),
         "{\"type\": \"status\", \"lanes\": {\"10\": \"free\", \"15\": \"occupied\"}, \"list\": [1, 2]}\n"},
        // Bytes that are not UTF-8 never produce invalid JSON.
        {hall::hello_message("x", std::string("a\xff") + "b"), "{\"type\": \"hello\", \"player_id\": \"x\", \"name\": \"a\xEF\xBF\xBD" "b\"}\n"},
    };
    // Each expected line, without its line feed, must also decode. Only that decoding succeeds is
    // checked, not that it gives the same message back.
    for (const auto& c : cases) {
        EXPECT_EQ(hall::to_line(c.msg), c.line);
        auto back = hall::decode_line(c.line.substr(0, c.line.size() - 1));
        ASSERT_TRUE(back.has_value()) << c.line;
    }
}

// decode_line keeps only a JSON object, and tolerates whitespace and a trailing carriage return
// around it. Ill-formed UTF-8 inside a string rejects the whole line, whereas the lone 0xff in the
// hello case above is written out as U+FFFD (EF BF BD).
TEST(HallWire, DecodeKeepsObjectsAndDropsEverythingElse) {
    struct Case {
        std::string line;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"{\"type\": \"welcome\"}", true},
        {"  {\"type\":\"welcome\",\"lanes\":[1]}  \r", true},
        {"{}", true},
        {"", false},
        {"   \t ", false},
        {"not json", false},
        {"{\"type\": \"welcome\"", false},
        {"[1, 2]", false},
        {"42", false},
        {"\"text\"", false},
        {"null", false},
        {"{\"type\": \"a\xff\"}", false},              // invalid byte
        {"{\"type\": \"\xC0\x80\"}", false},           // overlong NUL
        {"{\"type\": \"\xED\xA0\x80\"}", false},       // UTF-16 surrogate
        {"{\"type\": \"\xF4\x90\x80\x80\"}", false},   // above U+10FFFF
        {"{\"type\": \"caf\xC3\xA9\"}", true},
    };
    for (const auto& c : cases) EXPECT_EQ(hall::decode_line(c.line).has_value(), c.kept) << c.line;
}

// Traced with a limit of 16: "ab" leaves 2 bytes pending, and "c\nde" yields "abc" and keeps "de".
// Then "\n\nfg\nh" yields "de", an empty line and "fg", and keeps "h", so one byte is pending;
// empty lines are passed on, not dropped.
TEST(HallWire, FramerJoinsSplitLinesAndSplitsJoinedOnes) {
    hall::LineFramer framer(16);
    std::vector<std::string> lines;
    EXPECT_TRUE(framer.feed("ab", lines));
    EXPECT_TRUE(framer.feed("c\nde", lines));
    EXPECT_TRUE(framer.feed("\n\nfg\nh", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "de", "", "fg"}));
    EXPECT_EQ(framer.pending(), 1u);

    // Exactly at the limit is fine; one byte more without a line feed is not.
    hall::LineFramer bounded(4);
    lines.clear();
    EXPECT_TRUE(bounded.feed("abcd", lines));
    EXPECT_TRUE(bounded.feed("\n", lines));
    EXPECT_TRUE(bounded.feed("ab", lines));
    // Pending "ab" plus "cde" makes 5 bytes with no line feed, one over the limit of 4. From then
    // on the framer stays failed: the next feed yields no "{}" even though that line is complete.
    EXPECT_FALSE(bounded.feed("cde", lines));
    EXPECT_TRUE(bounded.overflowed());
    EXPECT_FALSE(bounded.feed("\n{}\n", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"abcd"}));
    // A complete line over the limit in a single chunk counts as well.
    hall::LineFramer whole(4);
    // The 6-byte line exceeds the limit of 4 even though its line feed arrives in the same chunk.
    EXPECT_FALSE(whole.feed("abcdef\n", lines));
}

// message_int takes whole numbers only, so 20.0 gives 20 while 20.5, the string "20", true, arrays
// and the too-large numbers give nothing. A list fails as a whole if one element is not an
// integer, and the string map drops the non-string "15": 3 rather than failing.
TEST(HallWire, TypedAccessorsTreatWrongTypesAsAbsent) {
    auto msg = Message::parse(R"({"type": "x", "lane": 20, "f": 20.0, "half": 20.5, "s": "20",
        "big": 1e20, "neg": -3, "huge": 18446744073709551615, "b": true,
        "lanes": [10, 15.0, 40], "bad_lanes": [10, "15"], "obj": {"10": "free", "15": 3},
        "arr_as_obj": [1]})");
    EXPECT_EQ(hall::message_type(msg), "x");
    EXPECT_EQ(hall::message_int(msg, "lane"), 20);
    EXPECT_EQ(hall::message_int(msg, "f"), 20);
    EXPECT_EQ(hall::message_int(msg, "neg"), -3);
    for (const char* key : {"half", "s", "big", "huge", "b", "missing", "lanes"})
        EXPECT_FALSE(hall::message_int(msg, key).has_value()) << key;
    EXPECT_EQ(hall::message_int_list(msg, "lanes"), (std::vector<int>{10, 15, 40}));
    EXPECT_FALSE(hall::message_int_list(msg, "bad_lanes").has_value());
    EXPECT_FALSE(hall::message_int_list(msg, "obj").has_value());
    auto map = hall::message_string_map(msg, "obj");
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{"10", "free"}}));
    EXPECT_FALSE(hall::message_string_map(msg, "arr_as_obj").has_value());
    EXPECT_FALSE(hall::message_string(msg, "lane").has_value());
    EXPECT_FALSE(hall::message_type(Message::parse(R"({"type": 5})")).has_value());
}

// ---- the client against a scripted peer -------------------------------------

namespace {

// Keeps what the client reported, in arrival order: how often on_connected ran, each message and
// each error text.
struct Recorder {
    int connected = 0;
    std::vector<Message> messages;
    std::vector<std::string> errors;

    // A message without a string "type" shows as "?", so a bad entry still takes a place in the
    // compared list.
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(hall::message_type(m).value_or("?"));
        return out;
    }
};

// The client is held in a unique_ptr so tests can destroy it at chosen points, including from
// inside its callbacks.
class ClientTest : public ::testing::Test {
protected:
    // Every callback writes into rec and runs only when the scheduler is pumped, never on the
    // client's own threads.
    void connect_to(std::uint16_t port) {
        client->connect(
            "127.0.0.1", port, [this] { ++rec.connected; },
            [this](const Message& m) { rec.messages.push_back(m); },
            [this](const std::string& e) { rec.errors.push_back(e); });
    }

    // Connects to `listener` and returns the peer's end once on_connected ran.
    TestSocket connect_peer(TestListener& listener) {
        connect_to(listener.port());
        auto peer = listener.accept();
        EXPECT_TRUE(peer.has_value());
        // The peer's end is handed back only after on_connected has run, so a test never races the
        // connection setup.
        EXPECT_TRUE(pump_until(ui, [&] { return rec.connected == 1; }));
        return std::move(*peer);
    }

    // Declared before ui and client: members are destroyed in reverse order, so the client goes
    // before the scheduler it posts to, and the scheduler goes before the clock it refers to.
    ManualClock clock;
    ManualScheduler ui{clock};
    Recorder rec;
    std::unique_ptr<MultiplayerClient> client = std::make_unique<MultiplayerClient>(ui);
};

// Sockets of this process in /proc/net/tcp whose remote port is `port`.
int sockets_towards(std::uint16_t port) {
    // Each line after the header has a slot, a local "addr:port" and a remote "addr:port", with
    // ports in hex. For example, a remote of "0100007F:1F90" counts toward port 0x1F90, that is
    // 8080.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote;
        fields >> slot >> local >> remote;
        auto colon = remote.find(':');
        if (colon != std::string::npos && std::stoul(remote.substr(colon + 1), nullptr, 16) == port) ++count;
    }
    return count;
}

// A loopback listener whose accept queue is full, so a further connection
// attempt stays pending until it times out.
struct StalledListener {
    // Three non-blocking connects are left unaccepted to fill the listener's queue; being
    // non-blocking, each returns at once instead of waiting for its handshake.
    StalledListener() : listener(0) {
        for (int i = 0; i < 3; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            auto a = hall_test::loopback(listener.port());
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(fd);
        }
        // Let the handshakes of the fillers settle so the queue is full.
        ::usleep(50 * 1000);
        // Taken once the fillers have settled, so that the client's own pending attempt shows up
        // as exactly one socket more.
        baseline = sockets_towards(listener.port());
    }
    ~StalledListener() {
        for (int fd : fillers) ::close(fd);
    }
    TestListener listener;
    std::vector<int> fillers;
    int baseline = 0;
};

}  // namespace

// The pieces of the first message must be joined before decoding. In the second write, the blank
// line, the whitespace line, the line starting with bytes 0xff 0xfe, "not json", the array and the
// bare number are all dropped silently, not reported as errors.
TEST_F(ClientTest, DeliversWholeMessagesInOrderAcrossReadsAndSkipsUnreadableLines) {
    TestListener listener;
    auto peer = connect_peer(listener);
    // One message in three pieces, then several in one write with junk between.
    // (The pauses only make separate reads likely; the outcome must not
    // depend on how the bytes are grouped.)
    for (const char* piece : {"{\"type\": \"wel", "come\", \"lanes\": [10,", " 20]}\n"}) {
        ASSERT_TRUE(peer.send_all(piece));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(peer.send_all("{\"type\":\"status\"}\n\n   \n\xff\xfe{}\nnot json\n[1, 2]\n7\n"
                              "{\"type\": \"error\", \"message\": \"fallo de prueba\"}\n"));
    ASSERT_TRUE(pump_until(ui, [&] { return rec.messages.size() >= 3; }));
    EXPECT_EQ(rec.types(), (std::vector<std::string>{"welcome", "status", "error"}));
    EXPECT_EQ(hall::message_int_list(rec.messages[0], "lanes"), (std::vector<int>{10, 20}));
    EXPECT_EQ(hall::message_string(rec.messages[2], "message"), "fallo de prueba");
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ClientTest, AnOverlongLineEndsTheConnectionWithOneError) {
    TestListener listener;
    auto peer = connect_peer(listener);
    ASSERT_TRUE(peer.send_all("{\"type\": \"welcome\"}\n"));
    // MAX_LINE + 10 bytes with no line feed overflow the framer, while the welcome line sent
    // before them must still be delivered.
    ASSERT_TRUE(peer.send_all(std::string(MultiplayerClient::MAX_LINE + 10, 'x')));
    ASSERT_TRUE(pump_until(ui, [&] { return !rec.errors.empty(); }));
    EXPECT_EQ(rec.types(), std::vector<std::string>{"welcome"});
    // The client hangs up on its side.
    EXPECT_TRUE(peer.read_to_end().has_value());
    // Counted only after the peer has seen the end of stream, so the client's own hang-up must not
    // add a second error.
    EXPECT_EQ(rec.errors.size(), 1u);
}

TEST_F(ClientTest, PeerClosingGivesExactlyOneError) {
    TestListener listener;
    auto peer = connect_peer(listener);
    peer.close();
    ASSERT_TRUE(pump_until(ui, [&] { return !rec.errors.empty(); }));
    EXPECT_EQ(rec.errors, std::vector<std::string>{"el servidor cerró la conexión"});
    // The failed client must not report a second error for a send after the failure, even once the
    // posted work has run.
    client->send(hall::bye_message());  // a send after the failure is harmless
    ui.run_posted();
    EXPECT_EQ(rec.errors.size(), 1u);
}

TEST_F(ClientTest, OwnerMayDropTheClientFromInsideItsCallbacks) {
    // As the hall does: on a message it closes, on an error it drops the
    // client while the callback is still running.
    TestListener listener;
    int calls = 0;
    // Set up by hand because the callbacks have to reach `client` and `calls`. The message
    // callback destroys the client, so message "b" and the error from the later peer close must
    // never arrive: calls stays at 1.
    client->connect(
        "127.0.0.1", listener.port(), [] {},
        [&](const Message&) {
            ++calls;
            client.reset();
        },
        [&](const std::string&) { ++calls; });
    auto peer = listener.accept();
    ASSERT_TRUE(peer.has_value());
    ASSERT_TRUE(peer->send_all("{\"type\": \"a\"}\n{\"type\": \"b\"}\n"));
    ASSERT_TRUE(pump_until(ui, [&] { return calls > 0; }));
    peer->close();
    ui.run_posted();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client, nullptr);
}

TEST_F(ClientTest, MessagesQueuedBeforeCloseReachThePeerInOrder) {
    TestListener listener;
    // Queued before the connection exists: waits for it.
    connect_to(listener.port());
    // Sent before the connection is up: the line is queued and written first once it connects.
    client->send(hall::hello_message("id-1", "Ana"));
    auto peer = listener.accept();
    ASSERT_TRUE(peer.has_value());
    ASSERT_TRUE(pump_until(ui, [&] { return rec.connected == 1; }));
    client->send(hall::leave_lane_message(20));
    client->send(hall::bye_message());
    client->close();
    client->send(hall::status_request_message());  // after close: dropped
    // Lines queued before close are still written and the stream is then ended, even though the
    // object is destroyed right away. read_to_end returns only once that end arrives.
    client.reset();                                // and the object may go at once
    auto all = peer->read_to_end();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all,
              "{\"type\": \"hello\", \"player_id\": \"id-1\", \"name\": \"Ana\"}\n"
              "{\"type\": \"leave_lane\", \"lane\": 20}\n"
              "{\"type\": \"bye\"}\n");
    ui.run_posted();
    // Closing on purpose is not a failure, so no error is reported.
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ClientTest, FinishSendingReturnsOnceClosedClientsHaveWrittenTheirLastLines) {
    TestListener listener;
    auto peer = connect_peer(listener);
    // finish_sending waits for the senders of all clients; with one client still open it cannot
    // finish within 50 ms.
    EXPECT_FALSE(MultiplayerClient::finish_sending(std::chrono::milliseconds(50)))
        << "an open client's sender is still running";
    client->send(hall::bye_message());
    client->close();
    client.reset();
    ASSERT_TRUE(MultiplayerClient::finish_sending(std::chrono::seconds(10)));
    // Written and our side ended before it returned: the peer has it all now,
    // without waiting.
    std::string got;
    char buffer[256];
    for (;;) {
        // MSG_DONTWAIT never blocks: 0 means the peer already sees the end of stream, while a
        // negative result means nothing more is there yet.
        const ssize_t n = ::recv(peer.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            EXPECT_EQ(n, 0) << "no end of stream yet";
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "{\"type\": \"bye\"}\n");
}

TEST_F(ClientTest, NothingReachesTheOwnerAfterClose) {
    TestListener listener;
    auto peer = connect_peer(listener);
    ASSERT_TRUE(peer.send_all("{\"type\": \"status\"}\n"));
    // The message is posted but has not run yet when the owner closes.
    ASSERT_TRUE(ui.wait_for_post());
    client->close();
    ASSERT_TRUE(peer.send_all("{\"type\": \"status\"}\n"));
    peer.close();
    ui.run_posted();
    client.reset();
    ui.run_posted();
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ClientTest, ClosedPortGivesOneErrorAndNoConnection) {
    // Bound but not listening: the connection is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = hall_test::loopback(0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // hall_test::local_port gives the port the bind picked for the socket.
    connect_to(hall_test::local_port(fd));
    ASSERT_TRUE(pump_until(ui, [&] { return !rec.errors.empty(); }));
    ::close(fd);
    EXPECT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.connected, 0);
}

TEST_F(ClientTest, AFleetsAddressConnectsAndAnUnusableOneIsOneErrorLater) {
    TestListener listener;
    client->connect_address(
        "127.0.0.1:" + std::to_string(listener.port()), [this] { ++rec.connected; },
        [this](const Message& m) { rec.messages.push_back(m); },
        [this](const std::string& e) { rec.errors.push_back(e); });
    auto peer = listener.accept();
    ASSERT_TRUE(peer.has_value());
    ASSERT_TRUE(pump_until(ui, [&] { return rec.connected == 1; }));

    // Declared before `other`, so `other` is destroyed first and its callbacks never outlive the
    // Recorder they write to.
    Recorder bad;
    MultiplayerClient other(ui);
    other.connect_address(
        "sur.example", [&bad] { ++bad.connected; }, [](const Message&) {},
        [&bad](const std::string& e) { bad.errors.push_back(e); });
    // The bad address is reported later through the scheduler, never from inside connect_address.
    EXPECT_TRUE(bad.errors.empty());  // never from inside the call
    ASSERT_TRUE(pump_until(ui, [&] { return !bad.errors.empty(); }));
    EXPECT_EQ(bad.errors, std::vector<std::string>{"dirección del servidor no válida: sur.example"});
    EXPECT_EQ(bad.connected, 0);
}

TEST_F(ClientTest, UnansweredConnectTimesOutWithOneError) {
    StalledListener stalled;
    // A short timeout lets the test expect its single error quickly, instead of waiting on the
    // stalled listener.
    client->set_connect_timeout(0.3);
    connect_to(stalled.listener.port());
    ASSERT_TRUE(pump_until(ui, [&] { return !rec.errors.empty(); }));
    EXPECT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.connected, 0);
}

TEST_F(ClientTest, CloseDuringConnectReportsNothingAndLeavesNothingOpen) {
    StalledListener stalled;
    connect_to(stalled.listener.port());
    // Wait (bounded) until the attempt is on the wire.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sockets_towards(stalled.listener.port()) == stalled.baseline &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sockets_towards(stalled.listener.port()), stalled.baseline + 1);
    client->close();
    client.reset();
    while (sockets_towards(stalled.listener.port()) != stalled.baseline &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Returning to the baseline shows that closing during the connect also removed the half-open
    // socket.
    EXPECT_EQ(sockets_towards(stalled.listener.port()), stalled.baseline);
    ui.run_posted();
    EXPECT_EQ(rec.connected, 0);
    EXPECT_TRUE(rec.errors.empty());
}

// ---- the client against the real hall server --------------------------------

namespace {

// Each player introduces itself from on_connected, sending hello with player id "id-" plus its
// name.
struct HallPlayer {
    explicit HallPlayer(ManualScheduler& ui) : client(std::make_unique<MultiplayerClient>(ui)) {}
    void join(std::uint16_t port, const std::string& name) {
        client->connect(
            "127.0.0.1", port, [this, name] { client->send(hall::hello_message("id-" + name, name)); },
            [this](const Message& m) { rec.messages.push_back(m); },
            [this](const std::string& e) { rec.errors.push_back(e); });
    }
    // Index of the first message of `type` received at or after `from`.
    std::optional<std::size_t> find(const std::string& type, std::size_t from = 0) const {
        for (std::size_t i = from; i < rec.messages.size(); ++i)
            if (hall::message_type(rec.messages[i]) == type) return i;
        return std::nullopt;
    }
    std::unique_ptr<MultiplayerClient> client;
    Recorder rec;
};

}  // namespace

TEST(ClientWithHall, GreetingLanesStatusAndAHolderLeaving) {
    RunningHall server;
    ManualClock clock;
    ManualScheduler ui(clock);
    HallPlayer ana(ui), bea(ui);
    ana.join(server.port(), "Ana");
    bea.join(server.port(), "Bea");
    ASSERT_TRUE(pump_until(ui, [&] { return ana.find("welcome") && bea.find("welcome"); }));
    EXPECT_EQ(hall::message_int_list(ana.rec.messages[*ana.find("welcome")], "lanes"), hall::DEFAULT_LANES);

    ana.client->send(hall::enter_lane_message(20));
    ASSERT_TRUE(pump_until(ui, [&] { return ana.find("enter_lane_ok").has_value(); }));
    EXPECT_EQ(hall::message_int(ana.rec.messages[*ana.find("enter_lane_ok")], "lane"), 20);

    bea.client->send(hall::enter_lane_message(20));
    // Both requests are sent together, and Bea's status is expected to show lane 20 held by Ana
    // and lane 10 free.
    bea.client->send(hall::status_request_message());
    ASSERT_TRUE(pump_until(ui, [&] { return bea.find("enter_lane_denied") && bea.find("status"); }));
    auto lanes = hall::message_string_map(bea.rec.messages[*bea.find("status")], "lanes");
    ASSERT_TRUE(lanes.has_value());
    EXPECT_EQ(lanes->at("20"), "occupied");
    EXPECT_EQ(lanes->at("10"), "free");

    // The holder drops off without a word; its lane is freed for the other.
    ana.client.reset();
    bool granted = false;
    for (int attempt = 0; attempt < 100 && !granted; ++attempt) {
        // Only replies after this point count, so a denial from an earlier attempt is not mistaken
        // for this one's answer.
        std::size_t from = bea.rec.messages.size();
        bea.client->send(hall::enter_lane_message(20));
        ASSERT_TRUE(pump_until(ui, [&] {
            return bea.find("enter_lane_ok", from) || bea.find("enter_lane_denied", from);
        }));
        granted = bea.find("enter_lane_ok", from).has_value();
        if (!granted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(granted);
    EXPECT_TRUE(bea.rec.errors.empty());
    EXPECT_TRUE(ana.rec.errors.empty());
    EXPECT_FALSE(bea.find("error").has_value());
}

TEST(ClientWithHall, ServerGoingAwayIsOneErrorForEachPlayer) {
    auto server = std::make_unique<RunningHall>();
    ManualClock clock;
    ManualScheduler ui(clock);
    HallPlayer ana(ui);
    ana.join(server->port(), "Ana");
    ASSERT_TRUE(pump_until(ui, [&] { return ana.find("welcome").has_value(); }));
    // Stopping the server ends Ana's connection from the server side.
    server->stop();
    ASSERT_TRUE(pump_until(ui, [&] { return !ana.rec.errors.empty(); }));
    // Running the posted work once more would let a second error through, so the count below
    // proves there is just one.
    ui.run_posted();
    EXPECT_EQ(ana.rec.errors.size(), 1u);
}
