// The record stores under the records units, the one-time notice of a
// refused write, and the copy of all records that export and import carry.

#include "records/record_store.h"

#include <map>

#include <gtest/gtest.h>

#include "base/random_source.h"
#include "records/achievements.h"
#include "records/history.h"
#include "records/record_file.h"
#include "records/record_transfer.h"
#include "records/settings.h"
#include "test_records_support.h"

using Json = nlohmann::ordered_json;
using Records = std::map<std::string, std::string, std::less<>>;

namespace {

// What a player's records hold after a little play, reached only through the
// units: two games, settings, an achievement.
void play_a_little(RecordStore& store) {
    // The second entry copies the first and changes only its date, alley, score and difficulty.
    // Its alley name has a non-ASCII letter, so the compared bytes include multibyte UTF-8.
    HistoryEntry first;
    first.date = "2024-05-01T20:15:00";
    first.alley_id = "barrio";
    first.total_score = 187;
    first.strikes = 5;
    first.splits_converted = 1;
    HistoryEntry second = first;
    second.date = "2024-05-02T10:00:00";
    second.alley_id = "cancún";
    second.total_score = 99;
    second.difficulty = "normal";
    save_game(first, store);
    save_game(second, store);
    save_bumpers(true, store);
    // A negative fraction and a nickname with accented letters are included, so the byte
    // comparisons also cover how these values are written.
    save_timing_bias(-0.0375, store);
    save_nickname("José Ñandú", store);
    save_unlocked({"pavo", "doble"}, store);
}

// Every record file of a folder, by name.
Records files_of(const ScratchDir& dir) {
    Records records;
    // Keys are bare file names and values are raw bytes, the same shape as
    // MemoryRecordStore::records, so a folder compares with a memory store in one EXPECT_EQ.
    for (const std::string& name : dir_entries(dir.path())) records[name] = read_bytes(dir / name);
    return records;
}

TEST(RecordStore, TheUnitsWriteTheSameBytesToMemoryAsToFiles) {
    ScratchDir dir;
    MemoryRecordStore memory;
    // Both stores receive the same sequence of unit calls, so equal maps show the two stores
    // produce identical bytes.
    play_a_little(dir.store());
    play_a_little(memory);
    EXPECT_EQ(memory.records, files_of(dir));
    // The six saves land in four records, so several units share a file.
    EXPECT_EQ(memory.records.size(), 4u);

    // And read back what they wrote.
    EXPECT_TRUE(load_bumpers(memory));
    EXPECT_EQ(load_nickname(memory), "José Ñandú");
    EXPECT_EQ(load_history(memory).size(), 2u);
    EXPECT_EQ(load_history(memory).back().alley_id, "cancún");
    // The saved games give the completed alleys, one per distinct alley id.
    EXPECT_EQ(load_completed_alley_ids(memory), (std::set<std::string>{"barrio", "cancún"}));
    EXPECT_EQ(load_unlocked(memory), (std::set<std::string>{"doble", "pavo"}));
}

TEST(RecordStore, FileStoreReadsMissingAsNothingAndRemovesWhatIsThere) {
    ScratchDir dir;
    FileRecordStore& store = dir.store();
    // A record that does not exist reads as nullopt, not as an empty string.
    EXPECT_EQ(store.read("settings.json"), std::nullopt);
    EXPECT_TRUE(store.remove("settings.json")) << "nothing to remove is no failure";
    ASSERT_TRUE(store.replace("settings.json", "{}"));
    EXPECT_EQ(store.read("settings.json"), "{}");
    EXPECT_TRUE(store.remove("settings.json"));
    // remove deletes the file itself rather than leaving an empty record behind.
    EXPECT_TRUE(dir_entries(dir.path()).empty());
    // A folder that is gone refuses writes.
    FileRecordStore gone(dir / "missing");
    // A store whose folder does not exist reports a refused write by returning false.
    EXPECT_FALSE(gone.replace("settings.json", "{}"));
}

TEST(RecordStore, ARefusedWriteLeavesTheRecordsAndIsNoticedOnceOnly) {
    MemoryRecordStore memory;
    save_bumpers(true, memory);
    int notices = 0;
    // The wrapper passes every call through to memory and runs the lambda when a write is refused.
    RefusalNoticingStore store(memory, [&notices] { ++notices; });

    save_timing_calibrated(true, store);
    EXPECT_EQ(notices, 0) << "a write that succeeds says nothing";
    // From here on the inner store refuses every write.
    memory.refuse_writes = true;
    save_bumpers(false, store);
    EXPECT_TRUE(load_bumpers(store)) << "the old record stays";
    EXPECT_EQ(notices, 1);
    // refused() stays true after the notice, and later refusals do not run the lambda again.
    EXPECT_TRUE(store.refused());
    // Everything after goes on as before, silently.
    HistoryEntry game;
    game.total_score = 120;
    save_game(game, store);
    // The refused game save leaves the history exactly as it was, which is empty.
    EXPECT_TRUE(load_history(store).empty());
    ScriptedRandom rng;
    EXPECT_EQ(load_player_id(rng, store).size(), 36u) << "an id not stored still serves";
    // A remove counts as a write, so it is refused as well.
    EXPECT_FALSE(store.remove("settings.json"));
    // One successful write in between does not reset the notice. The refusal after it still raises
    // no second notice.
    memory.refuse_writes = false;
    save_bumpers(false, store);
    memory.refuse_writes = true;
    save_bumpers(true, store);
    EXPECT_EQ(notices, 1);
    // false is the value the successful write stored. The true that followed was refused.
    EXPECT_FALSE(load_bumpers(store));
}

// ----------------------------------------------------------- export, import

TEST(RecordTransfer, ExportThenImportIntoAnEmptyStoreGivesTheSameFiles) {
    ScratchDir dir;
    play_a_little(dir.store());
    // A member this version does not know, and an integer beyond 64 bits,
    // travel as they are.
    Json settings = load_settings(dir.store());
    // An unknown member is added through the units, and then a too-large integer is spliced in as
    // raw text just after the opening brace.
    settings["futuro"] = Json::parse(R"({"a": [1.0, "ñ"]})");
    save_settings(settings, dir.store());
    write_bytes(dir / "settings.json",
                read_bytes(dir / "settings.json").insert(1, "\n  \"grande\": 123456789012345678901234567890,"));
    // The snapshot is taken after both edits, so the round trip must carry them byte for byte.
    const Records files = files_of(dir);

    const std::string copy = export_records(dir.store());
    const Json parsed = Json::parse(copy);
    EXPECT_EQ(parsed.at("ecopista_records"), 1);
    EXPECT_EQ(parsed.at("files").size(), 4u);
    // Reformatting the parsed copy gives back the same text, so the export is already in the
    // formatter's layout.
    EXPECT_EQ(copy, format_record_json(*parse_record_text(copy))) << "written by the record formatter";

    MemoryRecordStore empty;
    const RecordImport result = import_records(empty, copy);
    EXPECT_EQ(result.outcome, RecordImport::Outcome::imported);
    EXPECT_EQ(empty.records, files);
    // A second copy of the imported records is the same text again.
    EXPECT_EQ(export_records(empty), copy);
}

TEST(RecordTransfer, TheStoreEndsAsTheCopiedOne) {
    // Exported: a player who never played; the broken history reads as none
    // and is left out of the copy.
    MemoryRecordStore fresh;
    save_timing_calibrated(true, fresh);
    // Invalid JSON stands in place of the history record.
    fresh.replace("history.json", "[{");
    const std::string copy = export_records(fresh);
    EXPECT_FALSE(Json::parse(copy).at("files").contains("history.json"));

    MemoryRecordStore played;
    play_a_little(played);
    ASSERT_EQ(import_records(played, copy).outcome, RecordImport::Outcome::imported);
    // An import replaces the whole store. Every record from play_a_little is gone, and settings
    // keeps the copy's exact bytes.
    EXPECT_EQ(played.records, (Records{{"settings.json", "{\n  \"timing_calibrated\": true\n}"}}));
    EXPECT_TRUE(load_history(played).empty());
    EXPECT_EQ(load_progress(played), ProgressRecord{});
}

TEST(RecordTransfer, ABadCopyChangesNothingAndSaysWhy) {
    // Each bracket run is 100000 characters deep, so the nesting far exceeds any ordinary record.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string good_files = R"("settings.json": {"bumpers": true}, "history.json": [])";
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not JSON", "hola"},
        {"cut short", R"({"ecopista_records": 1, "files": {)" + good_files},
        {"two documents", R"({"ecopista_records": 1, "files": {}} {})"},
        {"a NUL byte", std::string(R"({"ecopista_records": 1, "files": {}})") + '\0'},
        {"not an object", R"([{"ecopista_records": 1, "files": {}}])"},
        {"no version", R"({"files": {}})"},
        {"another version", R"({"ecopista_records": 2, "files": {}})"},
        {"the version as text", R"({"ecopista_records": "1", "files": {}})"},
        {"the version as a real", R"({"ecopista_records": 1.0, "files": {}})"},
        {"no files", R"({"ecopista_records": 1})"},
        {"files as a list", R"({"ecopista_records": 1, "files": [{}]})"},
        {"a file that is no record", R"({"ecopista_records": 1, "files": {)" + good_files + R"(, "notas.json": {}}})"},
        {"a path for a name", R"({"ecopista_records": 1, "files": {"../settings.json": {}}})"},
        {"settings not an object", R"({"ecopista_records": 1, "files": {"settings.json": [true]}})"},
        {"history not a list", R"({"ecopista_records": 1, "files": {)" + good_files +
                                   R"(, "history.json": {"total_score": 1}}})"},
        {"progress not an object", R"({"ecopista_records": 1, "files": {"progress.json": null}})"},
        {"achievements as text", R"({"ecopista_records": 1, "files": {"achievements.json": "pavo"}})"},
        {"huge nesting", R"({"ecopista_records": 1, "files": {"history.json": )" + deep + "}}"},
    };
    MemoryRecordStore store;
    play_a_little(store);
    const Records before = store.records;
    // Every case runs against the same store, and each is checked against the original snapshot,
    // so a partial write by any case would show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RecordImport result = import_records(store, c.text);
        EXPECT_EQ(result.outcome, RecordImport::Outcome::not_a_copy);
        EXPECT_FALSE(result.problem.empty());
        EXPECT_EQ(store.records, before);
    }
}

TEST(RecordTransfer, AStoreThatRefusesSaysNotSaved) {
    MemoryRecordStore source;
    play_a_little(source);
    MemoryRecordStore full;
    full.refuse_writes = true;
    const RecordImport result = import_records(full, export_records(source));
    EXPECT_EQ(result.outcome, RecordImport::Outcome::not_saved);
    EXPECT_TRUE(full.records.empty());
}

}  // namespace
