// Feeds arbitrary bytes to every record loader (settings, history, progress,
// achievements), then rewrites the records once through the normal
// read-modify-write paths and checks what must hold whatever the input:
// nothing crashes, every written file reads back, and the printer is stable.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/achievements.h"
#include "records/history.h"
#include "records/record_file.h"
#include "records/record_store.h"
#include "records/settings.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_records: %s\n", what);
        std::abort();
    }
}

// Every record the program writes must parse back.
void check_readable(const MemoryRecordStore& store, const char* name) {
    const auto text = store.read(name);
    if (!text) return;
    require(parse_record_text(*text).has_value(), "a written record does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The units see only the store; the file writer has its own tests, and
    // memory keeps every input fast.
    MemoryRecordStore store;

    // The printer: formatting what was parsed is stable and reads back equal.
    if (auto parsed = parse_record_text(bytes)) {
        const std::string text = format_record_json(*parsed);
        auto again = parse_record_text(text);
        require(again.has_value(), "formatted text does not parse");
        require(*again == *parsed, "formatted text reads back to another value");
        require(format_record_json(*again) == text, "formatting is not stable");
    }

    for (const char* name : {SETTINGS_FILE_NAME, HISTORY_FILE_NAME, PROGRESS_FILE_NAME, ACHIEVEMENTS_FILE_NAME})
        store.replace(name, bytes);

    // Settings: every reader, then a read-modify-write that must keep the
    // other members.
    const auto before = load_settings(store);
    (void)load_bumpers(store);
    (void)load_timing_bias(store);
    (void)load_touch_timing_bias(store);
    (void)load_timing_calibrated(store);
    (void)load_nickname(store);
    (void)load_mp_host(store);
    (void)load_mp_port(store);
    (void)_sanitize_nickname(std::string(bytes));
    save_bumpers(true, store);
    check_readable(store, SETTINGS_FILE_NAME);
    require(load_bumpers(store), "bumpers not stored");
    auto after = load_settings(store);
    after.erase("bumpers");
    auto expected = before;
    expected.erase("bumpers");
    require(format_record_json(after) == format_record_json(expected), "settings members changed");

    // History and its summaries.
    const auto history = load_history(store);
    (void)best_game(history);
    (void)calculate_handicap(average_score(history));
    (void)consecutive_streak_over(history, 180);
    (void)best_league(history);

    // Progress: the read may rebuild it from the history.
    (void)load_completed_alley_ids(store);
    (void)load_lifetime_strikes(store);
    (void)load_lifetime_splits_converted(store);
    check_readable(store, PROGRESS_FILE_NAME);

    // A game saved on top of whatever the files held.
    store.replace(PROGRESS_FILE_NAME, bytes);
    HistoryEntry entry;
    entry.date = "2024-01-01T00:00:00";
    entry.alley_id = "barrio";
    entry.total_score = 100;
    entry.strikes = 2;
    save_game(entry, store);
    check_readable(store, HISTORY_FILE_NAME);
    check_readable(store, PROGRESS_FILE_NAME);
    const auto saved = load_history(store);
    require(!saved.empty() && saved.back() == entry, "saved game not last in the history");
    require(saved.size() <= HISTORY_MAX_ENTRIES, "history longer than its cap");
    require(load_completed_alley_ids(store).count("barrio") == 1, "saved alley not completed");

    // Achievements.
    auto unlocked = load_unlocked(store);
    unlock("pavo", unlocked);
    save_unlocked(unlocked, store);
    require(load_unlocked(store) == unlocked, "unlocked set does not round-trip");
    return 0;
}
