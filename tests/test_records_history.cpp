/*
 * Exercises the game-history and progress store: save_game appends an entry to history.json and
 * folds its alley, strikes and splits into progress.json, while load_history, load_progress and
 * the summary functions read them back. The History fixture gives every test a fresh ScratchDir
 * whose store() is passed to each call, so files never carry over between tests. Byte-exact
 * expectations pin the two-space JSON layout, the member order and the missing trailing newline.
 * Later tests feed hand-written or malformed files to show what is tolerated, rebuilt or dropped,
 * and the HistorySummaries tests work only on in-memory vectors.
 */
#include "records/history.h"

#include <climits>

#include <gtest/gtest.h>

#include "records/record_file.h"
#include "test_records_support.h"

using Json = nlohmann::ordered_json;

namespace {

// Builds one solo entry with a fixed date; the other members keep their HistoryEntry defaults, so
// tests can compare it with an entry read back from a file that stores only those defaults.
HistoryEntry game(int score, std::string alley = "barrio", int strikes = 0, int splits = 0) {
    HistoryEntry e;
    e.date = "2024-05-01T20:15:00";
    e.alley_id = std::move(alley);
    e.total_score = score;
    e.strikes = strikes;
    e.splits_converted = splits;
    return e;
}

// Takes the entry by value and returns the changed copy, so it can wrap game() or league_game()
// inline inside an initializer list.
HistoryEntry at(HistoryEntry e, const std::string& difficulty) {
    e.difficulty = difficulty;
    return e;
}

// Marks a game as the index-th game of the series with the given id; best_league groups entries by
// that id.
HistoryEntry league_game(int score, const std::string& id, int index) {
    HistoryEntry e = game(score);
    e.league_id = id;
    e.league_game_index = index;
    return e;
}

// Makes one default game per score in list order, so the last score is the newest game, which is
// where consecutive_streak_over starts counting.
std::vector<HistoryEntry> scores(std::initializer_list<int> list) {
    std::vector<HistoryEntry> out;
    for (int s : list) out.push_back(game(s));
    return out;
}

// Both paths lie inside the scratch directory that store() points at, so a test can read,
// overwrite, remove or replace them with a directory to set up its case.
class History : public ::testing::Test {
protected:
    ScratchDir dir;
    std::filesystem::path history_file = dir / "history.json";
    std::filesystem::path progress_file = dir / "progress.json";
};

// Written order is the eight fixed members first, then multiplayer only when true and the league
// pair only when a league id is set; the first game, with multiplayer false, writes none of them.
TEST_F(History, TwoGamesWithAndWithoutLeagueMembersByteForByte) {
    HistoryEntry first = game(187, "barrio", 5, 1);
    first.date = "2024-05-01T20:15:00";
    first.handicap = 30;
    HistoryEntry second = league_game(212, "liga-20240501T201500", 1);
    second.date = "2024-05-01T20:40:07";
    second.alley_id = "cancún";
    second.any_gutter = true;
    second.bumpers = true;
    second.strikes = 7;
    second.multiplayer = true;
    save_game(first, dir.store());
    save_game(second, dir.store());
    EXPECT_EQ(read_bytes(history_file),
              "[\n"
              "  {\n"
              "    \"date\": \"2024-05-01T20:15:00\",\n"
              "    \"alley_id\": \"barrio\",\n"
              "    \"total_score\": 187,\n"
              "    \"any_gutter\": false,\n"
              "    \"bumpers\": false,\n"
              "    \"handicap\": 30,\n"
              "    \"strikes\": 5,\n"
              "    \"splits_converted\": 1\n"
              "  },\n"
              "  {\n"
              "    \"date\": \"2024-05-01T20:40:07\",\n"
              "    \"alley_id\": \"cancún\",\n"
              "    \"total_score\": 212,\n"
              "    \"any_gutter\": true,\n"
              "    \"bumpers\": true,\n"
              "    \"handicap\": 0,\n"
              "    \"strikes\": 7,\n"
              "    \"splits_converted\": 0,\n"
              "    \"multiplayer\": true,\n"
              "    \"league_id\": \"liga-20240501T201500\",\n"
              "    \"league_game_index\": 1\n"
              "  }\n"
              "]");
    // Progress adds up both saves: strikes 5 + 7 = 12, splits 1 + 0 = 1, and each alley id is
    // listed once in sorted order.
    EXPECT_EQ(read_bytes(progress_file),
              "{\n"
              "  \"completed_alley_ids\": [\n"
              "    \"barrio\",\n"
              "    \"cancún\"\n"
              "  ],\n"
              "  \"lifetime_strikes\": 12,\n"
              "  \"lifetime_splits_converted\": 1\n"
              "}");
    // Reading back gives entries equal to those saved, including the non-ASCII alley id and the
    // handicap.
    EXPECT_EQ(load_history(dir.store()), (std::vector<HistoryEntry>{first, second}));
}

// players and place follow splits_converted and are written only when set.
TEST_F(History, GameOfSeveralPlayersAddsItsCountAndPlaceLast) {
    HistoryEntry shared = game(143, "trueno", 2, 0);
    shared.players = 3;
    shared.place = 2;
    save_game(shared, dir.store());
    EXPECT_EQ(read_bytes(history_file),
              "[\n"
              "  {\n"
              "    \"date\": \"2024-05-01T20:15:00\",\n"
              "    \"alley_id\": \"trueno\",\n"
              "    \"total_score\": 143,\n"
              "    \"any_gutter\": false,\n"
              "    \"bumpers\": false,\n"
              "    \"handicap\": 0,\n"
              "    \"strikes\": 2,\n"
              "    \"splits_converted\": 0,\n"
              "    \"players\": 3,\n"
              "    \"place\": 2\n"
              "  }\n"
              "]");
    // A later game keeps the members as written; a solo game writes neither.
    save_game(game(120, "trueno"), dir.store());
    const auto history = load_history(dir.store());
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], shared);
    EXPECT_FALSE(history[1].players.has_value());
    EXPECT_FALSE(history[1].place.has_value());
    // Searching from the position of "120" looks only inside the second entry, so a match would
    // mean the solo game wrote a place member.
    EXPECT_EQ(read_bytes(history_file).find("\"place\"", read_bytes(history_file).find("120")), std::string::npos);
    // Members of the wrong kind read as absent.
    const auto odd = history_entry_from_json(Json::parse(R"({"total_score": 90, "players": "tres", "place": 1.0})"));
    ASSERT_TRUE(odd.has_value());
    EXPECT_FALSE(odd->players.has_value());
    // A real with no fraction is not the wrong kind: 1.0 reads as place 1.
    EXPECT_EQ(odd->place, 1);
}

TEST_F(History, HallGameWithOpponentsWritesTheirNamesLastAndReadsThemBack) {
    HistoryEntry hall = game(187, "barrio", 4, 1);
    hall.multiplayer = true;
    hall.players = 3;
    hall.place = 1;
    hall.opponents = {"Beto", "Carla Núñez"};
    save_game(hall, dir.store());
    const std::string text = read_bytes(history_file);
    // opponents follows place as the last member, with its names in order and the non-ASCII name
    // written unescaped.
    EXPECT_NE(text.find("    \"multiplayer\": true,\n"
                        "    \"players\": 3,\n"
                        "    \"place\": 1,\n"
                        "    \"opponents\": [\n"
                        "      \"Beto\",\n"
                        "      \"Carla Núñez\"\n"
                        "    ]\n"
                        "  }"),
              std::string::npos)
        << text;
    save_game(game(120, "barrio"), dir.store());
    const auto history = load_history(dir.store());
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], hall);
    EXPECT_TRUE(history[1].opponents.empty());
    // Searching from "120" again: the solo game writes no opponents member for its empty list.
    EXPECT_EQ(read_bytes(history_file).find("opponents", read_bytes(history_file).find("120")), std::string::npos);
    // A list with other things keeps its names; anything but a list reads as none.
    const auto odd = history_entry_from_json(Json::parse(R"({"total_score": 90, "opponents": ["Eva", 3, null]})"));
    ASSERT_TRUE(odd.has_value());
    // Only string elements survive; 3 and null are dropped.
    EXPECT_EQ(odd->opponents, std::vector<std::string>{"Eva"});
    const auto none = history_entry_from_json(Json::parse(R"({"total_score": 90, "opponents": "Eva"})"));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->opponents.empty());
}

TEST_F(History, DifficultyIsWrittenOnlyAboveTheFirstLevelAndReadAsFacilWhenAbsent) {
    save_game(game(150), dir.store());
    HistoryEntry hard = league_game(90, "liga-x", 0);
    hard.difficulty = "dificil";
    save_game(hard, dir.store());
    const std::string text = read_bytes(history_file);
    // The facil game writes no difficulty member at all, so its entry still ends at
    // splits_converted.
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"date\": \"2024-05-01T20:15:00\",\n    \"alley_id\": \"barrio\",\n"
                                 "    \"total_score\": 150,\n    \"any_gutter\": false,\n    \"bumpers\": false,\n"
                                 "    \"handicap\": 0,\n    \"strikes\": 0,\n    \"splits_converted\": 0\n  },"))
        << text;
    // A higher level goes right after splits_converted and before the league members.
    EXPECT_NE(text.find("    \"splits_converted\": 0,\n    \"difficulty\": \"dificil\",\n"
                        "    \"league_id\": \"liga-x\",\n"),
              std::string::npos)
        << text;
    // Round trip: the entry saved without a level compares equal to an unmodified game(150).
    EXPECT_EQ(load_history(dir.store()), (std::vector<HistoryEntry>{game(150), hard}));

    // Older entries have no level; a level this version does not know, or a
    // stored value of another kind, is kept or read as the first level.
    write_bytes(history_file, R"([{"total_score": 100}, {"total_score": 110, "difficulty": "experto"},)"
                              R"( {"total_score": 120, "difficulty": 3}])");
    const auto history = load_history(dir.store());
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].difficulty, "facil");
    EXPECT_EQ(history[1].difficulty, "experto");
    EXPECT_EQ(history[2].difficulty, "facil");
    // This save rewrites the older entries, and the unknown level goes back to disk unchanged.
    save_game(game(130), dir.store());
    EXPECT_NE(read_bytes(history_file).find(R"("difficulty": "experto")"), std::string::npos);
}

TEST_F(History, FirstGameIsCountedOnce) {
    save_game(game(150, "barrio", 3, 2), dir.store());
    EXPECT_EQ(load_history(dir.store()).size(), 1u);
    // One save counts the game once in both files: one history entry, 3 strikes and 2 splits,
    // which total_strikes and total_splits_converted report too.
    EXPECT_EQ(load_progress(dir.store()), (ProgressRecord{{"barrio"}, 3, 2}));
    EXPECT_EQ(total_strikes(dir.store()), 3);
    EXPECT_EQ(total_splits_converted(dir.store()), 2);
}

TEST_F(History, KeepsTheLastThirtyWhileProgressKeepsEverything) {
    save_game(game(1, "primera", 4, 1), dir.store());
    // Thirty more games make 31, one past the cap, so the oldest game (score 1, alley primera)
    // leaves the history.
    for (int i = 2; i <= 31; ++i) save_game(game(i, "barrio", 1, 0), dir.store());
    const auto history = load_history(dir.store());
    ASSERT_EQ(history.size(), 30u);
    EXPECT_EQ(history.front().total_score, 2);
    EXPECT_EQ(history.back().total_score, 31);
    // Progress still holds primera and counts every strike: 4 + 30 × 1 = 34, plus the single
    // split.
    EXPECT_EQ(load_completed_alley_ids(dir.store()), (std::set<std::string>{"barrio", "primera"}));
    EXPECT_EQ(load_lifetime_strikes(dir.store()), 34);
    EXPECT_EQ(load_lifetime_splits_converted(dir.store()), 1);

    // Without a progress file only the games still in the history count.
    std::filesystem::remove(progress_file);
    // Rebuilt only from the 30 games left: 30 strikes, no splits, primera gone; load_progress also
    // writes this record to disk.
    EXPECT_EQ(load_progress(dir.store()), (ProgressRecord{{"barrio"}, 30, 0}));
    EXPECT_EQ(read_bytes(progress_file),
              "{\n  \"completed_alley_ids\": [\n    \"barrio\"\n  ],\n  \"lifetime_strikes\": 30,\n"
              "  \"lifetime_splits_converted\": 0\n}");
}

TEST_F(History, UnreadableProgressIsRebuiltWithoutCountingTheNewGameTwice) {
    save_game(game(100, "barrio", 2, 1), dir.store());
    save_game(game(110, "barrio", 3, 0), dir.store());
    using namespace std::string_literals;
    // None of these texts is an acceptable progress file; each replaces it before the next save.
    for (const std::string& bad : {"{"s, "[]"s, "\"x\""s, "{\"lifetime_strikes\": \"\xFF\"}"s,
                                  "{\"lifetime_strikes\": 1000}\0{}"s}) {
        // Sums the strikes already in history; the history grows by one game each round but stays
        // under thirty, so nothing is trimmed.
        long long strikes_in_history = 0;
        for (const auto& e : load_history(dir.store())) strikes_in_history += e.strikes;
        write_bytes(progress_file, bad);
        save_game(game(120, "ciudad", 4, 2), dir.store());
        // The rebuild reads a history that already holds the new game, so its 4 strikes are
        // expected once, not twice, and the 1000 in one bad text is never used.
        EXPECT_EQ(load_lifetime_strikes(dir.store()), strikes_in_history + 4) << bad;
        EXPECT_TRUE(load_completed_alley_ids(dir.store()).count("ciudad")) << bad;
    }
    // No progress file and no history: the first read creates an empty record.
    ScratchDir empty;
    EXPECT_EQ(load_progress(empty.store()), ProgressRecord{});
    // The created record writes the empty alley list as [] on one line.
    EXPECT_EQ(read_bytes(empty / "progress.json"),
              "{\n  \"completed_alley_ids\": [],\n  \"lifetime_strikes\": 0,\n  \"lifetime_splits_converted\": 0\n}");
}

TEST_F(History, ProgressKeepsUnknownMembersAndTheirOrder) {
    // The unknown members nota and extra, and the known ones in their stored order, keep their
    // places; the missing lifetime_splits_converted is appended last.
    write_bytes(progress_file, R"({"nota": "ñ", "lifetime_strikes": 10, "completed_alley_ids": ["zeta", "barrio"],)"
                               R"( "extra": [1.0]})");
    save_game(game(90, "ático", 2, 1), dir.store());
    // Strikes 10 + 2 = 12, the new alley joins the sorted list, and the real 1.0 keeps its decimal
    // point.
    EXPECT_EQ(read_bytes(progress_file),
              "{\n"
              "  \"nota\": \"ñ\",\n"
              "  \"lifetime_strikes\": 12,\n"
              "  \"completed_alley_ids\": [\n"
              "    \"barrio\",\n"
              "    \"zeta\",\n"
              "    \"ático\"\n"  // sorted by code point: á after z
              "  ],\n"
              "  \"extra\": [\n"
              "    1.0\n"
              "  ],\n"
              "  \"lifetime_splits_converted\": 1\n"
              "}");
}

TEST_F(History, ProgressKeepsIntegersBeyondSixtyFourBitsAsWritten) {
    write_bytes(progress_file, R"({"completed_alley_ids": [], "lifetime_strikes": 3, "lifetime_splits_converted": 0,)"
                               R"( "big": 123456789012345678901234567890, "list": [-123456789012345678901234567890]})");
    save_game(game(90, "barrio", 2, 1), dir.store());
    // Integers too large for 64 bits are copied digit for digit, while strikes 3 + 2 = 5 and
    // splits 0 + 1 = 1 are updated in place.
    EXPECT_EQ(read_bytes(progress_file),
              "{\n"
              "  \"completed_alley_ids\": [\n"
              "    \"barrio\"\n"
              "  ],\n"
              "  \"lifetime_strikes\": 5,\n"
              "  \"lifetime_splits_converted\": 1,\n"
              "  \"big\": 123456789012345678901234567890,\n"
              "  \"list\": [\n"
              "    -123456789012345678901234567890\n"
              "  ]\n"
              "}");
}

TEST_F(History, EntryWithoutAlleyAddsNoAlley) {
    // The first save only creates the files; the history is then replaced by one entry without an
    // alley id, and the progress file is removed so load_progress must rebuild.
    save_game(game(100, ""), dir.store());
    write_bytes(history_file, R"([{"total_score": 100, "strikes": 1}])");
    std::filesystem::remove(progress_file);
    // The rebuild counts the entry's 1 strike but adds no alley id.
    EXPECT_EQ(load_progress(dir.store()), (ProgressRecord{{}, 1, 0}));
    save_game(game(100, ""), dir.store());
    // A save with an empty alley id adds nothing to the set either.
    EXPECT_TRUE(load_completed_alley_ids(dir.store()).empty());
}

TEST_F(History, OlderAndBrokenEntriesAreToleratedSkippedAndDroppedAtTheNextSave) {
    write_bytes(history_file,
                R"([{"total_score": 120, "alley_id": "barrio", "nota": "guardada"},)"
                R"( {"alley_id": "sin puntos"}, 7, {"total_score": "150"}, {"total_score": 180.9, "strikes": "x",)"
                R"( "bumpers": 1, "league_id": 5, "league_game_index": 2}])");
    // Of five items only two are usable; the one without total_score, the bare number and the
    // string score are skipped.
    const auto history = load_history(dir.store());
    ASSERT_EQ(history.size(), 2u);
    // The first stored entry had no date, so it equals a game with an empty date; its unknown nota
    // member is not part of HistoryEntry.
    HistoryEntry older = game(120, "barrio");
    older.date = "";
    EXPECT_EQ(history[0], older);
    // The real score 180.9 truncates to 180, a string strikes reads as 0, the number 1 as bumpers
    // true and a numeric league_id as none, while league_game_index is still read.
    EXPECT_EQ(history[1].total_score, 180);
    EXPECT_EQ(history[1].strikes, 0);
    EXPECT_TRUE(history[1].bumpers);
    EXPECT_FALSE(history[1].league_id);
    EXPECT_EQ(history[1].league_game_index, 2);

    save_game(game(200), dir.store());
    const std::string text = read_bytes(history_file);
    // The valid older entries are written back as they were; the others are gone.
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"total_score\": 120,\n    \"alley_id\": \"barrio\",\n"
                                 "    \"nota\": \"guardada\"\n  },\n  {\n    \"total_score\": 180.9,"))
        << text;
    // Two kept entries plus the new game make three.
    EXPECT_EQ(load_history(dir.store()).size(), 3u);
}

TEST_F(History, UnreadableHistoryReadsEmptyAndIsReplacedByTheNextGame) {
    using namespace std::string_literals;
    // Each text fails to parse, is not a list or has bytes after the list, and each must read as
    // an empty history.
    for (const std::string& bad : {""s, "["s, "{\"total_score\": 1}"s, "[\"\xC3\"]"s, "[{\"total_score\": 50}]\0tail"s}) {
        write_bytes(history_file, bad);
        EXPECT_TRUE(load_history(dir.store()).empty()) << bad;
        // The save starts from that empty history, so the file then holds only the new game.
        save_game(game(99), dir.store());
        EXPECT_EQ(load_history(dir.store()), std::vector<HistoryEntry>{game(99)}) << bad;
    }
}

TEST_F(History, FailedHistoryWriteStillCountsTheGameInProgress) {
    // A directory at the history path makes that write fail; progress is written on its own and
    // still records the alley and the 2 strikes.
    std::filesystem::create_directory(history_file);
    save_game(game(100, "barrio", 2, 0), dir.store());
    EXPECT_TRUE(load_history(dir.store()).empty());
    EXPECT_EQ(load_progress(dir.store()), (ProgressRecord{{"barrio"}, 2, 0}));
}

TEST(HistorySummaries, BestGameIsTheOldestOfTheHighest) {
    EXPECT_FALSE(best_game({}));
    auto history = scores({200, 250, 120, 250});
    history[1].date = "old";
    history[3].date = "new";
    // Scores of 250 at indexes 1 and 3 tie; the earlier one wins, told apart by its date.
    EXPECT_EQ(best_game(history)->date, "old");
}

TEST(HistorySummaries, AverageCountsScratchGamesOnly) {
    auto history = scores({100, 200, 300});
    history[2].bumpers = true;
    history[1].multiplayer = true;
    history[0].league_id = "liga-1";
    // Only the bumpers game is left out; league and multiplayer games count, so (100 + 200) / 2 =
    // 150.
    EXPECT_EQ(average_score(history), 150.0);
    history[0].bumpers = history[1].bumpers = true;
    // With all three on bumpers no game counts, so there is no average, and calculate_handicap
    // maps that to 0.
    EXPECT_FALSE(average_score(history));
    EXPECT_EQ(calculate_handicap(average_score(history)), 0);
    // The exact quotient 452.0 / 3 is expected, so the mean is not rounded.
    EXPECT_EQ(average_score(scores({150, 151, 151})), 452.0 / 3);
}

TEST(HistorySummaries, HandicapRoundsHalvesToEven) {
    // Each row pairs an average with its expected handicap: no average and averages of 220 or 300
    // give 0, 165 gives 50, 215 gives 4, and a hugely negative average stops at INT_MAX instead of
    // overflowing.
    const std::pair<std::optional<double>, int> rows[] = {
        {std::nullopt, 0}, {165.0, 50}, {215.0, 4}, {180.0, 36}, {220.0, 0}, {300.0, 0},
        {0.0, 198}, {150.5, 63}, {219.0, 1}, {-1e300, INT_MAX},
    };
    for (const auto& [average, handicap] : rows)
        EXPECT_EQ(calculate_handicap(average), handicap) << average.value_or(-1);
}

TEST(HistorySummaries, StreakCountsFromTheNewestGame) {
    // Counting back from the newest game, 185 and 190 reach 180 and 150 ends the run: 2.
    EXPECT_EQ(consecutive_streak_over(scores({200, 150, 190, 185}), 180), 2);
    EXPECT_EQ(consecutive_streak_over(scores({200, 190, 179}), 180), 0);
    // A score equal to the threshold still counts, so all three games qualify.
    EXPECT_EQ(consecutive_streak_over(scores({180, 181, 300}), 180), 3);
    EXPECT_EQ(consecutive_streak_over({}, 180), 0);
}

TEST(HistorySummaries, BestLeagueNeedsThreeGamesAndKeepsTheFirstOfEqualTotals) {
    EXPECT_FALSE(best_league({}));
    const std::vector<HistoryEntry> a = {league_game(150, "liga-a", 0), league_game(170, "liga-a", 1),
                                         league_game(180, "liga-a", 2)};
    // Same total as liga-a over four games, so the winner shows in the average.
    const std::vector<HistoryEntry> b = {league_game(125, "liga-b", 0), league_game(125, "liga-b", 1),
                                         league_game(125, "liga-b", 2), league_game(125, "liga-b", 3)};
    const std::vector<HistoryEntry> abandoned = {league_game(300, "liga-c", 0), league_game(300, "liga-c", 1)};
    // Interleaved: a, c, b, other games; ids group wherever they stand.
    std::vector<HistoryEntry> history = {a[0], abandoned[0], b[0], game(300), a[1], b[1], abandoned[1],
                                         league_game(299, "", 0), b[2], a[2], b[3]};
    auto best = best_league(history);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->total, 500);
    // The tie goes to liga-a because its first game stands earliest: 500 over 3 games.
    EXPECT_DOUBLE_EQ(best->average, 500.0 / 3);
    history.erase(history.begin());  // liga-b now occurs first
    history.push_back(a[0]);
    best = best_league(history);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->total, 500);
    // With a[0] moved to the end liga-b appears first and wins the tie, 500 / 4 = 125.
    EXPECT_DOUBLE_EQ(best->average, 125.0);
    // A strictly larger later series wins.
    history.push_back(league_game(200, "liga-d", 0));
    history.push_back(league_game(200, "liga-d", 1));
    history.push_back(league_game(101, "liga-d", 2));
    // 200 + 200 + 101 = 501 beats 500.
    EXPECT_EQ(best_league(history)->total, 501);
    // Two games are too few, whatever their total.
    EXPECT_FALSE(best_league(abandoned));
}

TEST(HistorySummaries, ALevelComparesOnlyGamesOfThatLevel) {
    // Old entries (no member) are "facil"; without a level every game counts.
    std::vector<HistoryEntry> history = {game(250), at(game(120), "dificil"), game(200),
                                         at(game(150), "dificil"), at(game(180), "normal")};
    history[2].bumpers = true;

    // Entries without a level match facil, so 250 is best overall and at facil; dificil picks 150
    // over 120.
    EXPECT_EQ(best_game(history)->total_score, 250);
    EXPECT_EQ(best_game(history, "facil")->total_score, 250);
    EXPECT_EQ(best_game(history, "dificil")->total_score, 150);
    EXPECT_FALSE(best_game(history, "experto"));

    // Unfiltered, the four games without bumpers average (250 + 120 + 150 + 180) / 4 = 175.
    EXPECT_EQ(average_score(history), (250.0 + 120 + 150 + 180) / 4);
    EXPECT_EQ(average_score(history, "facil"), 250.0) << "the bumpers game still does not count";
    EXPECT_EQ(average_score(history, "dificil"), 135.0);
    EXPECT_FALSE(average_score(history, "experto"));
    // The dificil average of 135 gives handicap 76; the normal average of 180 gives 36, as in the
    // handicap table.
    EXPECT_EQ(calculate_handicap(average_score(history, "dificil")), 76);
    EXPECT_EQ(calculate_handicap(average_score(history, "normal")), 36);

    // The filter keeps matching entries in history order.
    EXPECT_EQ(entries_of_difficulty(history, "dificil"), (std::vector<HistoryEntry>{history[1], history[3]}));
    EXPECT_TRUE(entries_of_difficulty(history, "experto").empty());

    // A series is compared with series of its own level only.
    std::vector<HistoryEntry> leagues;
    for (int i = 0; i < 3; ++i) leagues.push_back(league_game(200, "liga-f", i));
    for (int i = 0; i < 3; ++i) leagues.push_back(at(league_game(110, "liga-d", i), "dificil"));
    // Unfiltered, liga-f at 3 × 200 = 600 wins; at dificil, liga-d at 3 × 110 = 330 is the only
    // series.
    EXPECT_EQ(best_league(leagues)->total, 600);
    EXPECT_EQ(best_league(leagues, "facil")->total, 600);
    EXPECT_EQ(best_league(leagues, "dificil")->total, 330);
    EXPECT_FALSE(best_league(leagues, "normal"));

    // A facil-only history gives the same summaries with or without the level.
    const auto facil_only = scores({100, 220, 170});
    // With every entry facil, filtering by facil removes nothing.
    EXPECT_EQ(best_game(facil_only, "facil"), best_game(facil_only));
    EXPECT_EQ(average_score(facil_only, "facil"), average_score(facil_only));
}

}  // namespace
