// Tables, the alley unlock chain and the spoken descriptions.

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "rules/game.h"

namespace {

// Converts alley pointers to their ids in the same order, so that whole results compare with
// EXPECT_EQ.
std::vector<std::string> ids(const std::vector<const BowlingAlley*>& alleys) {
    std::vector<std::string> out;
    for (const auto* alley : alleys) out.push_back(alley->id);
    return out;
}

}  // namespace

// Each alley's condition weights must sum to 100, and each condition must appear in both
// multiplier tables. No split name may include pin 1, the first practice target is the full rack,
// and the name of weight index 3 is checked as UTF-8 bytes.
TEST(GameTables, AlleyOddsArePercentagesOfKnownConditions) {
    ASSERT_EQ(BOWLING_ALLEYS.size(), 5u);
    for (const auto& alley : BOWLING_ALLEYS) {
        int sum = 0;
        for (const auto& [condition, weight] : alley.condition_weights) {
            sum += weight;
            EXPECT_TRUE(LANE_HOOK_MUL.count(condition)) << alley.id << " " << condition;
            EXPECT_TRUE(LANE_NOISE_MUL.count(condition)) << alley.id << " " << condition;
        }
        EXPECT_EQ(sum, 100) << alley.id;
    }
    for (const auto& [pins, name] : SPLIT_NAMES) EXPECT_FALSE(pins.count(1)) << name;
    EXPECT_EQ(PRACTICE_TARGETS.front().pins, FULL_RACK);
    EXPECT_EQ(BALL_WEIGHTS[3].name, "M\xC3\xA1xima, diecis\xC3\xA9is libras");
}

// An alley unlocks only when every earlier one is completed. A gap, such as relampago done without
// medianoche, stops the chain there, and unknown ids such as bogus are ignored. The set and vector
// overloads must agree, and the results point into BOWLING_ALLEYS itself rather than at copies.
TEST(GameTables, UnlockChainNeedsEveryEarlierAlley) {
    struct Case {
        std::set<std::string> completed;
        std::vector<std::string> unlocked;
    };
    const std::vector<std::string> all{"trueno", "medianoche", "relampago", "veterana", "torneo"};
    const std::vector<Case> cases{
        {{}, {"trueno"}},
        {{"trueno"}, {"trueno", "medianoche"}},
        {{"trueno", "relampago"}, {"trueno", "medianoche"}},
        {{"medianoche"}, {"trueno"}},
        {{"trueno", "medianoche", "bogus"}, {"trueno", "medianoche", "relampago"}},
        {{"trueno", "medianoche", "relampago", "veterana"}, all},
        {{"trueno", "medianoche", "relampago", "veterana", "torneo"}, all},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(get_unlocked_alleys(c.completed)), c.unlocked);
        EXPECT_EQ(ids(get_unlocked_alleys(std::vector<std::string>(c.completed.begin(), c.completed.end()))),
                  c.unlocked);
    }
    // Entries are the table's own.
    EXPECT_EQ(get_unlocked_alleys({"trueno"})[1], &BOWLING_ALLEYS[1]);
}

// Lookup returns a reference into the table. An unknown id or no id at all falls back to the first
// alley.
TEST(GameTables, AlleyLookupFallsBackToTheFirstAlley) {
    EXPECT_EQ(get_alley_by_id("veterana").name, "Bolera La Veterana");
    EXPECT_EQ(&get_alley_by_id("veterana"), &BOWLING_ALLEYS[3]);
    EXPECT_EQ(get_alley_by_id("nowhere").name, "Bolera El Trueno");
    EXPECT_EQ(get_alley_by_id(std::nullopt).name, "Bolera El Trueno");
}

TEST(Describe, LaneConditions) {
    EXPECT_EQ(describe_lane("seca"), "pista seca, la bola va a enganchar fuerte");
    EXPECT_EQ(describe_lane("engrasada"), "pista engrasada, la bola va a ir más derecha de lo normal");
    EXPECT_EQ(describe_lane("normal"), "pista en condiciones normales");
    EXPECT_EQ(describe_lane("deportiva"),
              "patrón deportivo de torneo: el aceite parejo no deja que la bola corrija con el gancho, así que "
              "cualquier error de puntería se nota el doble");
    EXPECT_EQ(describe_lane("rayada"),
              "pista con el aceite desparejo de tanto uso: a veces la bola engancha de golpe y a veces no, es "
              "difícil de predecir");
}

TEST(Describe, Aim) {
    EXPECT_EQ(aim_description(0), "recta hacia el blanco");
    EXPECT_EQ(aim_description(45), "45 grados a la derecha");
    EXPECT_EQ(aim_description(-5), "5 grados a la izquierda");
}

// The tempo stays 650 ms for no pins, a full rack, a single pin, and the close pair 2-8. Spread
// leaves ring faster, down to 320 ms for the widest, such as 7-10 or 4-10. Split names require the
// head pin down, so 1-7-10 is described only as wide.
TEST(Describe, StandingPinsAndBeaconTempo) {
    struct Case {
        PinSet pins;
        std::string text;
        double tempo_ms;
    };
    const std::vector<Case> cases{
        {{}, "no queda ningún pin en pie", 650},
        {FULL_RACK, "los diez pines en pie", 650},
        {{7}, "queda en pie el pin 7", 650},
        {{7, 10}, "quedan en pie los pines 7, 10, los bedposts, el cl\xC3\xA1sico siete-diez", 320},
        {{3, 10}, "quedan en pie los pines 3, 10, un baby split", 500},
        {{2, 7, 10}, "quedan en pie los pines 2, 7, 10, el \xC3\xA1rbol de navidad", 320},
        {{2, 8}, "quedan en pie los pines 2, 8, juntos", 650},
        {{4, 7}, "quedan en pie los pines 4, 7, juntos", 575},
        {{4, 9}, "quedan en pie los pines 4, 9", 425},
        {{2, 6}, "quedan en pie los pines 2, 6", 425},
        {{4, 10}, "quedan en pie los pines 4, 10, muy separados: va a ser difícil convertirlo", 320},
        {{4, 6}, "quedan en pie los pines 4, 6, muy separados: va a ser difícil convertirlo", 350},
        {{6, 7}, "quedan en pie los pines 6, 7, muy separados: va a ser difícil convertirlo", 320},
        {{1, 2, 4, 7}, "quedan en pie los pines 1, 2, 4, 7", 425},
        // A split name needs the head pin down: 1, 7, 10 is only wide.
        {{1, 7, 10}, "quedan en pie los pines 1, 7, 10, muy separados: va a ser difícil convertirlo", 320},
        {{2, 3, 4, 5, 6, 7, 8, 9, 10},
         "quedan en pie los pines 2, 3, 4, 5, 6, 7, 8, 9, 10, muy separados: va a ser difícil convertirlo", 320},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_standing_pins(c.pins), c.text);
        EXPECT_DOUBLE_EQ(beacon_tempo_ms(c.pins), c.tempo_ms) << c.text;
    }
}
