// The messages of a move between the servers of a fleet, as the clients
// write and read them: the fleet's additions read back through a real line,
// a lone server's forms are left as they were, and the desktop's "host:port"
// addresses split as the connection needs them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hall/hall_protocol.h"

namespace {

// Same trip as a real line, to_line then decode_line without the last character; here the newline
// is taken on trust. A failed decode yields an empty object, which the reader then refuses.
hall::Message through_wire(const hall::Message& msg) {
    const std::string line = hall::to_line(msg);
    auto back = hall::decode_line(line.substr(0, line.size() - 1));
    EXPECT_TRUE(back.has_value()) << line;
    return back.value_or(hall::Message::object());
}

// Every member of the move is filled, so each test can remove one and see how the reader copes.
const hall::HallElsewhere SUR{2,  "Salón 2", "sur", "10.0.0.7:8766", "wss://sur.example/hall", "t-8f2c",
                              "Te llevamos al Salón 2 del servidor sur."};

}  // namespace

TEST(HallMoveMessages, TheFleetsMembersReadBackAndALoneServersLinesStayAsTheyWere) {
    EXPECT_EQ(hall::read_enter_hall_elsewhere(through_wire(hall::enter_hall_elsewhere_message(SUR))), SUR);

    // Both entries share hall number and name and differ in their counts and server, so the server
    // member and the order must survive for the vectors to compare equal.
    const std::vector<hall::HallInfo> fleet = {{1, "Salón 1", 3, 6, false, "norte"}, {1, "Salón 1", 60, 0, true, "sur"}};
    EXPECT_EQ(hall::read_halls(through_wire(hall::halls_message(fleet))), fleet);
    // No server named: the entry reads as local, and the line has no member
    // an older client never saw.
    const std::vector<hall::HallInfo> lone = {{1, "Salón 1", 3, 6, false, ""}};
    EXPECT_EQ(hall::read_halls(through_wire(hall::halls_message(lone))), lone);
    // The exact line of the lone hall holds no server member at all, not an empty one.
    EXPECT_EQ(hall::to_line(hall::halls_message(lone)),
              "{\"type\": \"halls\", \"halls\": [{\"hall\": 1, \"name\": \"Salón 1\", \"players\": 3, "
              "\"free_lanes\": 6, \"full\": false}]}\n");

    // serialize gives the line without the newline that to_line adds. Optional members of hello
    // and enter_hall appear only when passed, after the required ones and in this order.
    const std::pair<hall::Message, std::string> lines[] = {
        {hall::hello_message("id-1", "Ana"), R"({"type": "hello", "player_id": "id-1", "name": "Ana"})"},
        {hall::hello_message("id-1", "Ana", true, true),
         R"({"type": "hello", "player_id": "id-1", "name": "Ana", "choose_hall": true, "can_move": true})"},
        {hall::hello_message("id-1", "Ana", true, true, "t-8f2c"),
         R"({"type": "hello", "player_id": "id-1", "name": "Ana", "choose_hall": true, "can_move": true, )"
         R"("ticket": "t-8f2c"})"},
        {hall::enter_hall_message(2), R"({"type": "enter_hall", "hall": 2})"},
        {hall::enter_hall_message(2, "sur"), R"({"type": "enter_hall", "hall": 2, "server": "sur"})"},
    };
    for (const auto& [msg, line] : lines) EXPECT_EQ(hall::serialize(msg), line);
}

TEST(HallMoveMessages, AMoveNeedsItsHallServerAndTicketButEitherAddressMayBeMissing) {
    // Each of these four members, removed alone, makes the move unreadable.
    for (const char* key : {"hall", "name", "server", "ticket"}) {
        hall::Message broken = hall::enter_hall_elsewhere_message(SUR);
        broken.erase(key);
        EXPECT_FALSE(hall::read_enter_hall_elsewhere(broken).has_value()) << key;
    }
    // Without tcp and message the move still reads, with both as empty strings and ws kept.
    hall::Message page_only = hall::enter_hall_elsewhere_message(SUR);
    page_only.erase("tcp");
    page_only.erase("message");
    const auto read = hall::read_enter_hall_elsewhere(page_only);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->tcp, "");
    EXPECT_EQ(read->message, "");
    EXPECT_EQ(read->ws, SUR.ws);
    // An enter_hall_ok message is refused, so the reader checks the type.
    EXPECT_FALSE(hall::read_enter_hall_elsewhere(hall::enter_hall_ok_message({2, "Salón 2"})).has_value());
}

TEST(HallMoveMessages, TcpAddressesSplitIntoHostAndPort) {
    using Split = std::optional<std::pair<std::string, int>>;
    // Brackets are stripped from an IPv6 host; several colons without brackets are refused. The
    // port must be digits within 1 to 65535, so 0, 65536, -1 and 87a6 fail, as do an empty host or
    // port, empty or unclosed brackets and the empty string.
    const std::pair<const char*, Split> cases[] = {
        {"127.0.0.1:8766", std::make_pair(std::string("127.0.0.1"), 8766)},
        {"sur.example:1", std::make_pair(std::string("sur.example"), 1)},
        {"[::1]:65535", std::make_pair(std::string("::1"), 65535)},
        {"::1:8766", std::nullopt},  // a bare IPv6 address
        {"sur.example", std::nullopt},
        {":8766", std::nullopt},
        {"sur.example:", std::nullopt},
        {"sur.example:0", std::nullopt},
        {"sur.example:65536", std::nullopt},
        {"sur.example:87a6", std::nullopt},
        {"sur.example:-1", std::nullopt},
        {"[]:8766", std::nullopt},
        {"[::1:8766", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, split] : cases) EXPECT_EQ(hall::split_tcp_address(address), split) << address;
}
