// Record read-outs from the menu: the unlocked achievements and the summary of
// the stored games, read from the records as they are on disk.

#include <gtest/gtest.h>

#include <filesystem>

#include "records/history.h"
#include "support/host_fixture.h"

namespace {

// Menu positions of the two read-outs, counted from the first entry as the menu reports
// selected(). If the main menu's order changes, these must change with it, or run_entry stops on a
// different entry.
constexpr int ACHIEVEMENTS_ENTRY = 9;
constexpr int HISTORY_ENTRY = 10;

// The expectations assume that each test starts with no achievements or history on disk. A test
// then writes or saves its own records before reading them.
class ReadoutTest : public HostFixture {
protected:
    // Selects the entry with the arrows and runs it with Enter.
    void run_entry(int index) {
        // Boots only when no host exists, so a test that destroyed the host gets a fresh one that
        // reads the records from disk again. A live host is reused as it stands.
        if (!host) boot_to_menu();
        while (host->menu().selected() != index) press(Key::down);
        press(Key::enter);
    }
    // Stores one finished game through the record store with a fixed date, so only the alley, the
    // score and the league series differ between saves.
    void save(const std::string& alley_id, int score, std::optional<std::string> league_id = std::nullopt) {
        HistoryEntry entry;
        entry.date = "2024-05-01T18:30:05";
        entry.alley_id = alley_id;
        entry.total_score = score;
        entry.league_id = league_id;
        // Only league games carry a game index. Every league game saved here gets 0.
        if (league_id) entry.league_game_index = 0;
        save_game(entry, records);
    }
};

TEST_F(ReadoutTest, NoAchievementsYet) {
    run_entry(ACHIEVEMENTS_ENTRY);
    // With no achievements file the read-out still gives the table's total. Running the entry
    // leaves the player in the menu on the same entry, which the next two checks confirm.
    EXPECT_EQ(last_spoken(), "Todavía no desbloqueaste ningún logro. Hay 16 en total.");
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(host->menu().selected(), ACHIEVEMENTS_ENTRY);
}

TEST_F(ReadoutTest, AchievementsAreReadInTheTablesOrder) {
    // The file lists "pavo" first, yet it is spoken last. Names follow the order of the
    // achievement table, not the order of the file.
    write_file("achievements.json", "[\n  \"pavo\",\n  \"primer_spare\",\n  \"doble\"\n]");
    run_entry(ACHIEVEMENTS_ENTRY);
    EXPECT_EQ(last_spoken(), "Desbloqueaste 3 de 16 logros: Primer Spare, Doble, ¡Pavo!");
    write_file("achievements.json", "[\n  \"racha_180\",\n  \"dutch_200\",\n  \"primer_strike\"\n]");
    // Destroying the host makes run_entry boot a new one, so the rewritten file is read from disk.
    destroy_host();
    run_entry(ACHIEVEMENTS_ENTRY);
    EXPECT_EQ(last_spoken(), "Desbloqueaste 3 de 16 logros: Primer Strike, Dutch 200, En racha.");
}

TEST_F(ReadoutTest, AnUnlockedIdWithoutDefinitionIsLeftOutOfNamesAndCount) {
    // Unknown ids are dropped before counting. Of three ids only "doble" has a definition, so the
    // count is 1, not 3, and no name is invented for the others.
    write_file("achievements.json", "[\n  \"aaa_de_otra_version\",\n  \"doble\",\n  \"zzz\"\n]");
    run_entry(ACHIEVEMENTS_ENTRY);
    EXPECT_EQ(last_spoken(), "Desbloqueaste 1 de 16 logros: Doble.");

    // When every stored id is unknown the count falls to zero, and the empty-list sentence
    // replaces the count sentence.
    write_file("achievements.json", "[\n  \"zzz\"\n]");
    destroy_host();
    run_entry(ACHIEVEMENTS_ENTRY);
    EXPECT_EQ(last_spoken(), "Todavía no desbloqueaste ningún logro. Hay 16 en total.");
}

TEST_F(ReadoutTest, EmptyHistoryWithOnlyTheFirstAlleyOpen) {
    run_entry(HISTORY_ENTRY);
    EXPECT_EQ(last_spoken(),
              "Todavía no hay ninguna partida registrada. Boleras desbloqueadas: Bolera El Trueno. Termina una "
              "partida en Bolera El Trueno para desbloquear Salón Media Noche.");
    EXPECT_EQ(host->phase(), Phase::menu);
    EXPECT_EQ(host->menu().selected(), HISTORY_ENTRY);
    // Reading an empty history must not create the history file.
    EXPECT_FALSE(has_record("history.json"));
}

TEST_F(ReadoutTest, OneStoredGame) {
    // One game in the first alley adds the second alley to the unlocked list and moves the hint on
    // to the third. With one game, "partida" stays singular.
    save("trueno", 123);
    run_entry(HISTORY_ENTRY);
    EXPECT_EQ(last_spoken(),
              "Jugaste 1 partida en total. Mejor resultado: 123 puntos en Bolera El Trueno. Boleras desbloqueadas: "
              "Bolera El Trueno, Salón Media Noche. Termina una partida en Salón Media Noche para desbloquear Copa "
              "Relámpago. Últimas partidas, de la más reciente a la más antigua: Bolera El Trueno: 123 puntos.");
}

TEST_F(ReadoutTest, ThreeStoredGamesNewestFirst) {
    // Saved in the order 150, 201, 99. The best is the middle one, and the recent list reverses
    // the save order, so 99 is read first.
    save("trueno", 150);
    save("medianoche", 201);
    save("trueno", 99);
    run_entry(HISTORY_ENTRY);
    EXPECT_EQ(last_spoken(),
              "Jugaste 3 partidas en total. Mejor resultado: 201 puntos en Salón Media Noche. Boleras "
              "desbloqueadas: Bolera El Trueno, Salón Media Noche, Copa Relámpago. Termina una partida en Copa "
              "Relámpago para desbloquear Bolera La Veterana. Últimas partidas, de la más reciente a la más "
              "antigua: Bolera El Trueno: 99 puntos. Salón Media Noche: 201 puntos. Bolera El Trueno: 150 puntos.");
}

TEST_F(ReadoutTest, OnlyTheFiveNewestAreListedAndTheBestSeriesIsSpoken) {
    // Of seven games the list keeps the five newest: 120, 110, 200, 180, 170. The three games of
    // the first league id make a series of 150 + 170 + 180 = 500, averaging 166.7, which is spoken
    // as 167. The single game of the second id counts for no series, but its 200 is still the best
    // result.
    save("trueno", 100);
    save("trueno", 150, "liga-20240501T180000");
    save("trueno", 170, "liga-20240501T180000");
    save("trueno", 180, "liga-20240501T180000");
    save("trueno", 200, "liga-20240502T180000");  // an unfinished series: ignored
    save("trueno", 110);
    save("trueno", 120);
    run_entry(HISTORY_ENTRY);
    EXPECT_EQ(last_spoken(),
              "Jugaste 7 partidas en total. Mejor resultado: 200 puntos en Bolera El Trueno. Tu mejor serie de liga "
              "fue de 500 puntos, promedio 167. Boleras desbloqueadas: Bolera El Trueno, Salón Media Noche. Termina "
              "una partida en Salón Media Noche para desbloquear Copa Relámpago. Últimas partidas, de la más "
              "reciente a la más antigua: Bolera El Trueno: 120 puntos. Bolera El Trueno: 110 puntos. Bolera El "
              "Trueno: 200 puntos. Bolera El Trueno: 180 puntos. Bolera El Trueno: 170 puntos.");
}

TEST_F(ReadoutTest, EntriesWithoutOrWithAnUnknownAlley) {
    // When the best game has no alley, the best-result sentence ends without an alley name.
    save("", 210);            // the best game, without alley
    save("no_existe", 90);    // read with the first alley's name
    save("veterana", 100);
    // One game in each named alley unlocks all of them plus the national arena. No "Termina una
    // partida" hint follows, since nothing is left to unlock.
    for (const char* id : {"trueno", "medianoche", "relampago", "veterana"}) save(id, 50);
    run_entry(HISTORY_ENTRY);
    EXPECT_EQ(last_spoken(),
              "Jugaste 7 partidas en total. Mejor resultado: 210 puntos. Boleras desbloqueadas: Bolera El Trueno, "
              "Salón Media Noche, Copa Relámpago, Bolera La Veterana, Arena Torneo Nacional. Últimas partidas, de "
              "la más reciente a la más antigua: Bolera La Veterana: 50 puntos. Copa Relámpago: 50 puntos. Salón "
              "Media Noche: 50 puntos. Bolera El Trueno: 50 puntos. Bolera La Veterana: 100 puntos.");

    // Enter runs the still-selected history entry again on the same host, and the two new saves
    // appear. The game without an alley is read as "bolera desconocida", while an unknown id takes
    // the first alley's name.
    save("no_existe", 10);
    save("", 5);
    press(Key::enter);
    const std::string text = last_spoken();
    EXPECT_NE(text.find("más antigua: bolera desconocida: 5 puntos. Bolera El Trueno: 10 puntos. Bolera La "
                        "Veterana: 50 puntos."),
              std::string::npos)
        << text;
}

}  // namespace
