// The browser's hall connection over a recording stand-in for the page's
// WebSockets.

#include "web/socket_hall_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// open hands out ids from 7 upward in call order, so a port shared by several clients gives 7,
// then 8, then 9; every send and close is only recorded.
struct RecordingPort : SocketPort {
    int next = 7;
    std::vector<std::string> opened;
    std::vector<std::pair<int, std::string>> sent;
    std::vector<int> closed;
    int open(const std::string& url) override {
        opened.push_back(url);
        return next++;
    }
    void send(int socket, const std::string& text) override { sent.emplace_back(socket, text); }
    void close(int socket) override { closed.push_back(socket); }
};

// Turns each callback into one string event, recording a message by its type field, so a whole
// sequence can be compared at once.
struct Heard {
    std::vector<std::string> events;
    void connect(SocketHallClient& client) {
        client.connect("ignored", 1, [this] { events.push_back("connected"); },
                       [this](const HallClient::Message& m) { events.push_back("message " + m.value("type", "")); },
                       [this](const std::string&) { events.push_back("error"); });
    }
};

}  // namespace

TEST(WebHallClient, SendsWhatWaitedInOrderAsTheSocketOpensThenSaysConnected) {
    RecordingPort port;
    SocketHallClient client(port, "ws://example.test/hall");
    Heard heard;
    heard.connect(client);
    ASSERT_EQ(port.opened, std::vector<std::string>{"ws://example.test/hall"});
    client.send(hall::status_request_message());
    client.send(hall::bye_message());
    // Both were sent before the socket opened, so they are held instead of reaching the port.
    EXPECT_TRUE(port.sent.empty());
    // socket_opened is static and takes only the socket id, so the client is found by the id its
    // port returned; the held messages go out in order before connected is reported.
    SocketHallClient::socket_opened(7);
    ASSERT_EQ(port.sent.size(), 2u);
    EXPECT_EQ(port.sent[0].second, hall::serialize(hall::status_request_message()));
    EXPECT_EQ(port.sent[1].second, hall::serialize(hall::bye_message()));
    EXPECT_EQ(heard.events, std::vector<std::string>{"connected"});
    // Once open, a send goes straight to socket 7.
    client.send(hall::move_message(3, 4));
    ASSERT_EQ(port.sent.size(), 3u);
    EXPECT_EQ(port.sent[2], std::make_pair(7, hall::serialize(hall::move_message(3, 4))));
}

TEST(WebHallClient, EachProtocolObjectIsOneMessageAndAnythingElseIsIgnored) {
    RecordingPort port;
    SocketHallClient client(port, "");
    Heard heard;
    heard.connect(client);
    // A message before the open is dropped rather than reported.
    SocketHallClient::socket_message(7, R"({"type":"early"})");  // before open: not yet a connection
    SocketHallClient::socket_opened(7);
    // Only the two complete JSON objects reach the callback; bad text, an array and empty text are
    // skipped without any error event.
    for (const char* text : {R"({"type":"welcome"})", "not json", "[1,2]", "", "{\"type\":\"x\"", R"({"type":"lanes"})"}) {
        SocketHallClient::socket_message(7, text);
    }
    // Socket 8 belongs to no client here, so its message reaches no one.
    SocketHallClient::socket_message(8, R"({"type":"other_socket"})");
    EXPECT_EQ(heard.events, (std::vector<std::string>{"connected", "message welcome", "message lanes"}));
}

TEST(WebHallClient, ALostSocketIsOneErrorAndAClosedClientHearsNothing) {
    RecordingPort port;
    {
        // Refused before it opened: one error, then the socket's later events are no one's.
        auto client = std::make_shared<SocketHallClient>(port, "");
        Heard heard;
        heard.connect(*client);
        // The first close before an open gives one error; the repeat close, the late open and the
        // send after it add nothing and send nothing.
        SocketHallClient::socket_closed(7);
        SocketHallClient::socket_closed(7);
        SocketHallClient::socket_opened(7);
        client->send(hall::bye_message());
        EXPECT_EQ(heard.events, std::vector<std::string>{"error"});
        EXPECT_TRUE(port.sent.empty());
    }
    {
        // Closed by the game: the socket is closed once and nothing is reported.
        SocketHallClient client(port, "");
        Heard heard;
        heard.connect(client);
        // Socket 8, because the shared port already gave 7 to the first client.
        SocketHallClient::socket_opened(8);
        client.close();
        // The second close does not reach the port again, and a close the game asked for reports
        // no error.
        client.close();
        SocketHallClient::socket_message(8, R"({"type":"welcome"})");
        SocketHallClient::socket_closed(8);
        EXPECT_EQ(heard.events, std::vector<std::string>{"connected"});
        EXPECT_EQ(port.closed, std::vector<int>{8});
    }
    {
        // The error callback may drop the last reference to the client.
        std::shared_ptr<SocketHallClient> client = std::make_shared<SocketHallClient>(port, "");
        bool told = false;
        // The error callback resets the only shared_ptr, so the client is destroyed while its own
        // callback runs on socket 9.
        client->connect("", 0, [] {}, [](const HallClient::Message&) {}, [&](const std::string&) {
            told = true;
            client.reset();
        });
        SocketHallClient::socket_closed(9);
        EXPECT_TRUE(told);
        EXPECT_EQ(client, nullptr);
    }
}

TEST(WebHallClient, AMoveOpensTheFleetsUrlInsteadOfThePagesOwn) {
    RecordingPort port;
    SocketHallClient client(port, "");
    std::vector<std::string> events;
    EXPECT_EQ(client.address_kind(), HallClient::AddressKind::ws);
    client.connect_to(
        "wss://sur.example/hall", [&events] { events.push_back("connected"); },
        [&events](const HallClient::Message& m) { events.push_back("message " + m.value("type", "")); },
        [&events](const std::string&) { events.push_back("error"); });
    // Sent before the socket opens, so it waits and goes out as the first send once socket 7
    // opens.
    client.send(hall::hello_message("id-1", "Ana", true, true, "t-8f2c"));
    ASSERT_EQ(port.opened, std::vector<std::string>{"wss://sur.example/hall"});
    SocketHallClient::socket_opened(7);
    SocketHallClient::socket_message(7, R"({"type":"welcome"})");
    EXPECT_EQ(events, (std::vector<std::string>{"connected", "message welcome"}));
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_NE(port.sent[0].second.find("\"ticket\": \"t-8f2c\""), std::string::npos) << port.sent[0].second;
    // One connection per client: a second connect opens nothing.
    client.connect_to("wss://other.example/hall", [] {}, [](const HallClient::Message&) {}, [](const std::string&) {});
    EXPECT_EQ(port.opened.size(), 1u);
}
