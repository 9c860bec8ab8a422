#pragma once
// The recent game history (`history.json`, the last 30 finished games, oldest
// first) and the lifetime progress (`progress.json`: alleys ever completed,
// lifetime strikes and converted splits). Nothing is cached: every query reads
// its file afresh. A missing or broken file reads as empty (history) or is
// rebuilt from the history (progress); failed writes are ignored.
//
// Every operation that touches a file takes the record store last.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/record_store.h"

inline constexpr const char* HISTORY_FILE_NAME = "history.json";
inline constexpr const char* PROGRESS_FILE_NAME = "progress.json";

inline constexpr int HANDICAP_BASIS = 220;
inline constexpr double HANDICAP_PERCENTAGE = 0.9;
inline constexpr std::size_t HISTORY_MAX_ENTRIES = 30;

// The difficulty of games recorded before there were levels.
inline constexpr const char* HISTORY_DEFAULT_DIFFICULTY = "facil";

// One finished game. Written with its members in declaration order;
// `difficulty` only when it is not the default (so a game at the first level
// is written as before there were levels), `multiplayer` only when true,
// `league_id` only when set, `league_game_index` only together with
// `league_id`, `players` only when set and `place` only together with
// `players`, and `opponents` only when not empty. Readers that do not know a member skip it, so older versions of
// the game still read every entry.
struct HistoryEntry {
    std::string date;                 // local time, YYYY-MM-DDTHH:MM:SS
    std::string alley_id;             // empty: no alley
    int total_score = 0;              // without handicap
    bool any_gutter = false;
    bool bumpers = false;
    int handicap = 0;
    int strikes = 0;                  // tenth-frame bonus balls included
    int splits_converted = 0;
    // Id of the difficulty level played; an entry without the member was
    // played at the first level. Kept as stored, known to this version or not.
    std::string difficulty = HISTORY_DEFAULT_DIFFICULTY;
    bool multiplayer = false;         // a game on a lane of the hall
    std::optional<std::string> league_id;     // "liga-YYYYMMDDTHHMMSS"
    std::optional<int> league_game_index;     // 0, 1 or 2
    // A game of several players taking turns at one lane (2 to 4), and the
    // recorded player's place among them (1 is first; equal totals share).
    std::optional<int> players;
    std::optional<int> place;
    // A game shared on a hall lane: the other players' names, in turn order.
    std::vector<std::string> opponents;

    bool operator==(const HistoryEntry&) const = default;
};

// The lifetime progress, with defaults for absent members.
struct ProgressRecord {
    std::set<std::string> completed_alley_ids;   // ordered by code point
    long long lifetime_strikes = 0;
    long long lifetime_splits_converted = 0;

    bool operator==(const ProgressRecord&) const = default;
};

// The best complete league series.
struct LeagueResult {
    long long total = 0;
    double average = 0.0;
};

// JSON form of an entry, members in the order above.
nlohmann::ordered_json history_entry_to_json(const HistoryEntry& entry);
// Nothing when `value` is not an object or has no whole-number `total_score`.
// Other members that are absent or of the wrong kind read as their defaults.
std::optional<HistoryEntry> history_entry_from_json(const nlohmann::ordered_json& value);

// The valid entries of history.json, oldest first; empty when the file is
// missing, unreadable or not an array. Invalid entries are skipped.
std::vector<HistoryEntry> load_history(const RecordStore& store);

// Whether parsed records are ones this unit reads: the history an array (its
// entries are each read or skipped), the progress an object. Anything else
// reads as an empty history, or a progress record to rebuild.
bool is_history_record(const nlohmann::ordered_json& value);
bool is_progress_record(const nlohmann::ordered_json& value);

// Appends the game (keeping the last 30) and adds it to the progress record.
void save_game(const HistoryEntry& entry, RecordStore& store);

std::set<std::string> load_completed_alley_ids(RecordStore& store);
long long load_lifetime_strikes(RecordStore& store);
long long load_lifetime_splits_converted(RecordStore& store);
long long total_strikes(RecordStore& store);
long long total_splits_converted(RecordStore& store);

// The whole progress record as typed values (absent members as defaults).
ProgressRecord load_progress(RecordStore& store);

// Summaries of whatever list they are given. Those that take a `difficulty`
// count only the games of that level when one is given, and every game when
// none is (the same thing for a history played at the first level only), so
// scores are compared with scores of the same level.
// The entry with the highest score; the oldest among equals.
std::optional<HistoryEntry> best_game(const std::vector<HistoryEntry>& history,
                                      const std::optional<std::string>& difficulty = std::nullopt);
// Mean score of the games played without bumpers. Its handicap, for a single
// game or a whole league series: calculate_handicap(average_score(history, level)).
std::optional<double> average_score(const std::vector<HistoryEntry>& history,
                                    const std::optional<std::string>& difficulty = std::nullopt);
// (HANDICAP_BASIS - average) * HANDICAP_PERCENTAGE, halves to even, at least 0.
int calculate_handicap(std::optional<double> average);
// How many of the newest games in a row scored at least `threshold`.
int consecutive_streak_over(const std::vector<HistoryEntry>& history, int threshold);
// The complete series (3 or more games) with the largest total; the first
// found among equals.
std::optional<LeagueResult> best_league(const std::vector<HistoryEntry>& history,
                                        const std::optional<std::string>& difficulty = std::nullopt);
// The entries of `history` played at `difficulty`, in order.
std::vector<HistoryEntry> entries_of_difficulty(const std::vector<HistoryEntry>& history,
                                                const std::string& difficulty);

// The progress object as read (unknown members kept); rebuilt from the
// history and saved when the file is missing, unreadable or not an object.
nlohmann::ordered_json _load_progress(RecordStore& store);
void _save_progress(const nlohmann::ordered_json& data, RecordStore& store);
// Rebuilds the progress record from the current history and saves it.
nlohmann::ordered_json _migrate_progress_from_history(RecordStore& store);
