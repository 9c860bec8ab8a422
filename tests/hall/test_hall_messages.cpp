// The shared-play messages on the wire: what the server's builders write is
// what the client's readers read back, through a real line; the exact form of
// a few lines is pinned; readers turn down messages that lack a member.
#include <gtest/gtest.h>

#include <string>

#include "hall/hall_protocol.h"

using hall::Message;

namespace {

// Sends a message along the path a real line takes: to_line, then decode_line on the text without
// its newline. A failed decode records a failure and yields an empty object, so the reader called
// next refuses it too.
hall::Message through_wire(const hall::Message& msg) {
    const std::string line = hall::to_line(msg);
    // The first newline must be the last character: each line ends in exactly one newline and
    // holds none inside, which the substr below relies on.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    auto back = hall::decode_line(line.substr(0, line.size() - 1));
    EXPECT_TRUE(back.has_value()) << line;
    return back.value_or(hall::Message::object());
}

// Builds the message, carries it over the wire and reads it back. ASSERT_TRUE leaves only this
// helper when the reader refuses, printing the built line, so the test goes on to its next case.
// Otherwise the value read must equal the original under operator==.
template <class T, class Build, class Read>
void round_trip(const T& value, Build build, Read read) {
    auto back = read(through_wire(build(value)));
    ASSERT_TRUE(back.has_value()) << hall::to_line(build(value));
    EXPECT_EQ(*back, value);
}

}  // namespace

TEST(HallMessages, EveryServerMessageReadsBackAsWritten) {
    EXPECT_EQ(hall::read_you(through_wire(hall::you_message(7))), 7);
    // The second name has non-ASCII letters, which must come back byte for byte.
    round_trip(std::vector<hall::HallPlayer>{{1, "Ana", 3, 49, 10}, {4, "José Ñ", 20, 5, std::nullopt}},
               hall::roster_message, hall::read_roster);
    // An empty players array must read as an empty list, not as a refusal.
    round_trip(std::vector<hall::HallPlayer>{}, hall::roster_message, hall::read_roster);
    round_trip(hall::PresenceEvent{"enter_hall", 2, "Bea", std::nullopt, std::nullopt}, hall::presence_message,
               hall::read_presence);
    round_trip(hall::PresenceEvent{"game_over", 2, "Bea", 25, 187}, hall::presence_message, hall::read_presence);
    round_trip(hall::Footstep{3, "Ana", 0, 49}, hall::footstep_message, hall::read_footstep);
    round_trip(hall::JoinAsked{15, 3, "Ana"}, hall::join_asked_message, hall::read_join_asked);
    round_trip(hall::JoinRefused{15, "full"}, hall::join_refused_message, hall::read_join_refused);
    round_trip(hall::LaneParty{20, 5, {{5, "Eva"}, {2, "Bea"}}}, hall::lane_party_message, hall::read_lane_party);
    round_trip(hall::SharedStart{20, {{5, "Eva"}, {2, "Bea"}}, "normal", "barrio", "seca"}, hall::shared_start_message,
               hall::read_shared_start);
    round_trip(hall::SharedTurn{20, 2, 10}, hall::shared_turn_message, hall::read_shared_turn);
    // Exact equality after a trip through text is fair because -0.25 and 1.0 are exact in binary.
    round_trip(hall::SharedResult{20, 2, 10, {1, 2, 3, 5}, false, false, -0.25, "mild", true, 133, false, false},
               hall::shared_result_message, hall::read_shared_result);
    round_trip(hall::SharedResult{20, 2, 1, {}, true, false, 1.0, "bad", false, 0, false, false},
               hall::shared_result_message, hall::read_shared_result);
    round_trip(hall::SharedForfeit{20, 2, "Bea"}, hall::shared_forfeit_message, hall::read_shared_forfeit);
    round_trip(hall::SharedOver{20, {{5, "Eva", 150, 1, false}, {2, "Bea", 150, 1, false}, {6, "Leo", 12, 3, true}}},
               hall::shared_over_message, hall::read_shared_over);
}

TEST(HallMessages, LinesHaveTheProtocolsFormAndMemberOrder) {
    // Members go out in a fixed order, type first, with ", " and ": " as separators. This presence
    // line drops its absent optional member altogether, while the roster below writes its absent
    // lane as null.
    EXPECT_EQ(hall::to_line(hall::presence_message({"take_lane", 2, "Bea", 25, std::nullopt})),
              "{\"type\": \"presence\", \"event\": \"take_lane\", \"player\": 2, \"name\": \"Bea\", \"lane\": 25}\n");
    EXPECT_EQ(hall::to_line(hall::roster_message({{1, "Ana", 3, 4, std::nullopt}})),
              "{\"type\": \"roster\", \"players\": [{\"player\": 1, \"name\": \"Ana\", \"x\": 3, \"y\": 4, "
              "\"lane\": null}]}\n");
    EXPECT_EQ(hall::to_line(hall::move_message(3, 4)), "{\"type\": \"move\", \"x\": 3, \"y\": 4}\n");
    // Doubles come out in short form, 0.5 and -0.25, with no trailing zeros.
    EXPECT_EQ(hall::to_line(hall::shared_throw_message(20, "gancho", "media", -12, 0.5, -0.25)),
              "{\"type\": \"shared_throw\", \"lane\": 20, \"style\": \"gancho\", \"weight\": \"media\", \"aim\": -12, "
              "\"power\": 0.5, \"swing_error\": -0.25}\n");
    EXPECT_EQ(hall::to_line(hall::lane_event_message(10, "strike")),
              "{\"type\": \"lane_event\", \"lane\": 10, \"event\": \"strike\"}\n");
    EXPECT_EQ(hall::to_line(hall::join_answer_message(10, 3, true)),
              "{\"type\": \"join_answer\", \"lane\": 10, \"player\": 3, \"accept\": true}\n");
}

TEST(HallMessages, ReadersTurnDownOtherTypesAndMissingOrMistypedMembers) {
    const hall::Message footstep = hall::footstep_message({3, "Ana", 1, 2});
    // A complete footstep still reads as neither presence nor you, so readers check the type
    // member.
    EXPECT_FALSE(hall::read_presence(footstep).has_value());
    EXPECT_FALSE(hall::read_you(footstep).has_value());
    for (const char* key : {"player", "name", "x", "y"}) {
        hall::Message broken = footstep;
        broken.erase(key);
        EXPECT_FALSE(hall::read_footstep(broken).has_value()) << key;
        // Puts the key back with the wrong type, the number 7 for name and the string "7" for the
        // numeric members, so each key is refused both missing and mistyped.
        broken[key] = std::string(key) == "name" ? Message(7) : Message("7");
        EXPECT_FALSE(hall::read_footstep(broken).has_value()) << key;
    }
    hall::Message result = hall::shared_result_message({20, 2, 1, {1}, false, false, 0, "good", false, 1, false, false});
    // A single string among the numbers makes the whole result unreadable.
    result["knocked"] = hall::Message::array({1, "2"});
    EXPECT_FALSE(hall::read_shared_result(result).has_value());
    hall::Message roster = hall::roster_message({{1, "Ana", 3, 4, 10}});
    // Nested members are checked too: a lane given as the string "10" is refused.
    roster["players"][0]["lane"] = "10";
    EXPECT_FALSE(hall::read_roster(roster).has_value());
    hall::Message party = hall::lane_party_message({20, 5, {{5, "Eva"}}});
    party["players"][0].erase("name");
    EXPECT_FALSE(hall::read_lane_party(party).has_value());
}
