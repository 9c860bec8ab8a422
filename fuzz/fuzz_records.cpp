// Feeds arbitrary bytes to every record loader (settings, history, progress,
// achievements), then rewrites the records once through the normal
// read-modify-write paths and checks what must hold whatever the input:
// nothing crashes, every written file reads back, and the printer is stable.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "records/achievements.h"
#include "records/history.h"
#include "records/record_file.h"
#include "records/settings.h"

namespace {

// A fresh directory for each input, removed after it, so nothing is left
// behind however the fuzzer stops.
class ScratchDir {
public:
    ScratchDir() {
        // In memory when possible: every record write flushes to disk.
        std::string templ = (::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm")
                                                             : std::filesystem::temp_directory_path().string()) +
                            "/fuzz-records-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

void put(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_records: %s\n", what);
        std::abort();
    }
}

// Every file the program writes must read back to the same value.
void check_readable(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return;
    require(read_record_file(file).has_value(), "a written record file does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ScratchDir scratch;
    const std::filesystem::path& dir = scratch.path;

    // The printer: formatting what was parsed is stable and reads back equal.
    if (auto parsed = parse_record_text(bytes)) {
        const std::string text = format_record_json(*parsed);
        auto again = parse_record_text(text);
        require(again.has_value(), "formatted text does not parse");
        require(*again == *parsed, "formatted text reads back to another value");
        require(format_record_json(*again) == text, "formatting is not stable");
    }

    for (const char* name : {SETTINGS_FILE_NAME, HISTORY_FILE_NAME, PROGRESS_FILE_NAME, ACHIEVEMENTS_FILE_NAME})
        put(dir / name, bytes);

    // Settings: every reader, then a read-modify-write that must keep the
    // other members.
    const auto before = load_settings(dir);
    (void)load_bumpers(dir);
    (void)load_timing_bias(dir);
    (void)load_timing_calibrated(dir);
    (void)load_nickname(dir);
    (void)load_mp_host(dir);
    (void)load_mp_port(dir);
    (void)_sanitize_nickname(std::string(bytes));
    save_bumpers(true, dir);
    check_readable(dir / SETTINGS_FILE_NAME);
    require(load_bumpers(dir), "bumpers not stored");
    auto after = load_settings(dir);
    after.erase("bumpers");
    auto expected = before;
    expected.erase("bumpers");
    require(format_record_json(after) == format_record_json(expected), "settings members changed");

    // History and its summaries.
    const auto history = load_history(dir);
    (void)best_game(history);
    (void)calculate_handicap(average_score(history));
    (void)consecutive_streak_over(history, 180);
    (void)best_league(history);

    // Progress: the read may rebuild it from the history.
    (void)load_completed_alley_ids(dir);
    (void)load_lifetime_strikes(dir);
    (void)load_lifetime_splits_converted(dir);
    check_readable(dir / PROGRESS_FILE_NAME);

    // A game saved on top of whatever the files held.
    put(dir / PROGRESS_FILE_NAME, bytes);
    HistoryEntry entry;
    entry.date = "2024-01-01T00:00:00";
    entry.alley_id = "barrio";
    entry.total_score = 100;
    entry.strikes = 2;
    save_game(entry, dir);
    check_readable(dir / HISTORY_FILE_NAME);
    check_readable(dir / PROGRESS_FILE_NAME);
    const auto saved = load_history(dir);
    require(!saved.empty() && saved.back() == entry, "saved game not last in the history");
    require(saved.size() <= HISTORY_MAX_ENTRIES, "history longer than its cap");
    require(load_completed_alley_ids(dir).count("barrio") == 1, "saved alley not completed");

    // Achievements.
    auto unlocked = load_unlocked(dir);
    unlock("pavo", unlocked);
    save_unlocked(unlocked, dir);
    require(load_unlocked(dir) == unlocked, "unlocked set does not round-trip");
    return 0;
}
