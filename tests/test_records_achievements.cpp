/*
 * Checks the fixed achievement catalogue and how the set of unlocked ids is kept in
 * achievements.json inside a store directory. The catalogue must hold sixteen entries with unique
 * ids that get_definition finds, and unlock reports only a first insertion. Saving rewrites the
 * whole file as a byte-sorted, two-space-indented array. Loading turns a missing or malformed file
 * into an empty set, drops duplicates and non-string elements, and keeps ids the catalogue does
 * not know.
 */
#include "records/achievements.h"

#include <gtest/gtest.h>

#include "test_records_support.h"

namespace {

TEST(AchievementDefinitions, SixteenWithUniqueIdsAndExactTexts) {
    std::set<std::string_view> ids;
    for (const auto& d : DEFINITIONS) {
        EXPECT_TRUE(ids.insert(d.id).second) << d.id;
        EXPECT_TRUE(d.description.ends_with(".")) << d.id;
        // get_definition must return the address of the catalogue entry itself, not of a copy.
        EXPECT_EQ(get_definition(d.id), &d);
    }
    EXPECT_EQ(ids.size(), 16u);
    EXPECT_EQ(DEFINITIONS.front().id, "primer_strike");
    EXPECT_EQ(DEFINITIONS.back().id, "racha_180");
    const AchievementDefinition* pavo = get_definition("pavo");
    ASSERT_NE(pavo, nullptr);
    EXPECT_EQ(pavo->name, "¡Pavo!");
    EXPECT_EQ(get_definition("liga_completa")->name, "Serie completa");
    EXPECT_EQ(get_definition("diez_splits")->description,
              "Convertir 10 splits en total a lo largo de todas tus partidas.");
    EXPECT_EQ(get_definition("gran_promedio")->description, "Anotar 200 puntos o más en una partida.");
    EXPECT_EQ(get_definition("desconocido"), nullptr);
    EXPECT_EQ(get_definition(""), nullptr);
}

TEST(AchievementUnlock, OnlyTheFirstTimeCounts) {
    std::set<std::string> unlocked;
    EXPECT_TRUE(unlock("doble", unlocked));
    EXPECT_FALSE(unlock("doble", unlocked));
    EXPECT_EQ(unlocked, std::set<std::string>{"doble"});
}

class AchievementFile : public ::testing::Test {
protected:
    ScratchDir dir;
    std::filesystem::path file = dir / "achievements.json";
};

TEST_F(AchievementFile, SavedSortedByCodePoint) {
    std::set<std::string> unlocked;
    for (const char* id : {"racha_180", "doble", "primer_strike"}) {
        unlock(id, unlocked);
        save_unlocked(unlocked, dir.store());
    }
    EXPECT_EQ(read_bytes(file), "[\n  \"doble\",\n  \"primer_strike\",\n  \"racha_180\"\n]");
    unlocked.insert("ñandú");
    unlocked.insert("zeta");
    unlocked.insert("Zeta");
    save_unlocked(unlocked, dir.store());
    // Order is by UTF-8 bytes: 'Z' (0x5A) comes before every lowercase letter, and ñ starts with
    // byte 0xC3, above all ASCII, so ñandú sorts last.
    EXPECT_EQ(read_bytes(file),
              "[\n  \"Zeta\",\n  \"doble\",\n  \"primer_strike\",\n  \"racha_180\",\n  \"zeta\",\n  \"ñandú\"\n]");
    EXPECT_EQ(load_unlocked(dir.store()), unlocked);
    save_unlocked({}, dir.store());
    EXPECT_EQ(read_bytes(file), "[]");
}

TEST_F(AchievementFile, DuplicatesCollapseAndUnknownIdsStay) {
    write_bytes(file, R"(["pavo", "doble", "pavo", "de_otra_version"])");
    const auto unlocked = load_unlocked(dir.store());
    EXPECT_EQ(unlocked, (std::set<std::string>{"de_otra_version", "doble", "pavo"}));
    save_unlocked(unlocked, dir.store());
    EXPECT_EQ(read_bytes(file), "[\n  \"de_otra_version\",\n  \"doble\",\n  \"pavo\"\n]");
}

TEST_F(AchievementFile, BrokenFilesLoadEmptyOrSkipWhatIsNotAnId) {
    EXPECT_TRUE(load_unlocked(dir.store()).empty()) << "missing";
    using namespace std::string_literals;
    for (const std::string& bad :
         {""s, "[\"pavo\""s, "{\"pavo\": true}"s, "\"pavo\""s, "[\"pav\xF3\"]"s, "[\"pavo\"]\0[\"doble\"]"s}) {
        write_bytes(file, bad);
        EXPECT_TRUE(load_unlocked(dir.store()).empty()) << bad;
    }
    // A valid top-level array keeps only its string elements.
    write_bytes(file, R"(["pavo", 3, null, ["doble"], {"a": "b"}, "doble"])");
    EXPECT_EQ(load_unlocked(dir.store()), (std::set<std::string>{"doble", "pavo"}));
}

TEST_F(AchievementFile, SaveAfterTheFileVanishedWritesTheWholeSet) {
    std::set<std::string> unlocked = {"pavo", "doble"};
    save_unlocked(unlocked, dir.store());
    std::filesystem::remove(file);
    unlock("primer_spare", unlocked);
    save_unlocked(unlocked, dir.store());
    EXPECT_EQ(load_unlocked(dir.store()), unlocked);
    // A failed save changes nothing and is silent.
    std::filesystem::remove(file);
    // A directory in the file's place makes the save fail quietly and the load return an empty
    // set.
    std::filesystem::create_directory(file);
    save_unlocked(unlocked, dir.store());
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_TRUE(load_unlocked(dir.store()).empty());
}

}  // namespace
