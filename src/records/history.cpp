/*
 * Keeps the game history as a JSON array of entries, oldest first and capped at
 * HISTORY_MAX_ENTRIES. Beside it is a progress object holding the completed alley ids and the
 * lifetime strike and split counters. save_game appends to the history and then adds the same game
 * to the progress, so the lifetime figures outlive entries trimmed from the history. When the
 * progress file is missing or is not an object, it is rebuilt from the history and saved. The
 * query functions only read a history already loaded, and several are filtered by an optional
 * difficulty id.
 */
#include "records/history.h"

#include <climits>
#include <cmath>
#include <map>
#include <utility>

#include "records/record_file.h"
#include "records/settings.h"

using Json = nlohmann::ordered_json;

namespace {

// A JSON number as a whole number (reals truncated toward zero); nothing for
// any other kind of value or a number outside [lo, hi].
std::optional<long long> json_whole(const Json& value, long long lo, long long hi) {
    // In nlohmann::json a boolean is not a number, so true is refused here instead of being read
    // as 1.
    if (!value.is_number()) return std::nullopt;
    std::optional<long long> whole = to_whole_number(value);
    if (!whole || *whole < lo || *whole > hi) return std::nullopt;
    return whole;
}

std::optional<int> json_int(const Json& value) {
    // A stored 3000000000 does not fit in an int and becomes nothing; as a total_score, that makes
    // the whole entry invalid.
    std::optional<long long> v = json_whole(value, INT_MIN, INT_MAX);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

int int_member(const Json& object, const char* key) {
    const Json* v = member(object, key);
    // Absent, non-numeric and out-of-range values all read as 0.
    return v ? json_int(*v).value_or(0) : 0;
}

bool flag_member(const Json& object, const char* key) {
    const Json* v = member(object, key);
    return v != nullptr && to_truth_value(*v);
}

std::string string_member(const Json& object, const char* key) {
    const Json* v = member(object, key);
    // Absent and non-string values read as the empty string; readers treat an empty alley_id as an
    // unknown alley.
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// No level given: every game counts.
bool of_difficulty(const HistoryEntry& entry, const std::optional<std::string>& difficulty) {
    return !difficulty || entry.difficulty == *difficulty;
}

long long saturating_add(long long a, long long b) {
    long long sum;
    // Overflow needs both operands to have the same sign, so the clamp follows b: LLONG_MAX plus 5
    // stays LLONG_MAX instead of wrapping.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? LLONG_MAX : LLONG_MIN;
    return sum;
}

// The entries of a history file as stored, valid ones only, with their typed
// form alongside. Empty when the file is missing, unreadable or not an array.
struct StoredHistory {
    // raw keeps each valid element exactly as read, unknown keys included, so a rewrite preserves
    // them. raw and entries grow together and stay index-aligned.
    Json raw = Json::array();
    std::vector<HistoryEntry> entries;
};

StoredHistory read_history(const RecordStore& store) {
    StoredHistory stored;
    std::optional<Json> data = read_record(store, HISTORY_FILE_NAME);
    if (!data || !is_history_record(*data)) return stored;
    // The element is moved into raw only after it has been parsed into an entry.
    for (auto& element : *data) {
        std::optional<HistoryEntry> entry = history_entry_from_json(element);
        if (!entry) continue;  // skipped here, and dropped by the next rewrite
        stored.entries.push_back(std::move(*entry));
        stored.raw.push_back(std::move(element));
    }
    return stored;
}

std::set<std::string> alley_set(const Json& progress) {
    std::set<std::string> ids;
    const Json* list = member(progress, "completed_alley_ids");
    // A missing or non-array list gives an empty set; non-string ids are skipped.
    if (list == nullptr || !list->is_array()) return ids;
    for (const auto& id : *list)
        if (id.is_string()) ids.insert(id.get<std::string>());
    return ids;
}

long long counter_member(const Json& progress, const char* key) {
    const Json* v = member(progress, key);
    // Counters accept any whole number within long long; anything else reads as 0.
    return v ? json_whole(*v, LLONG_MIN, LLONG_MAX).value_or(0) : 0;
}

Json alley_array(const std::set<std::string>& ids) {
    Json list = Json::array();
    for (const auto& id : ids) list.push_back(id);  // std::string orders UTF-8 by code point
    return list;
}

// Sums only the entries given, so games already trimmed from the history are not counted after a
// rebuild. Entries with an empty alley id add no alley.
Json build_progress(const std::vector<HistoryEntry>& history) {
    std::set<std::string> alleys;
    long long strikes = 0, splits = 0;
    for (const auto& e : history) {
        if (!e.alley_id.empty()) alleys.insert(e.alley_id);
        strikes = saturating_add(strikes, e.strikes);
        splits = saturating_add(splits, e.splits_converted);
    }
    Json progress = Json::object();
    progress["completed_alley_ids"] = alley_array(alleys);
    progress["lifetime_strikes"] = strikes;
    progress["lifetime_splits_converted"] = splits;
    return progress;
}

// The progress object, or its rebuild from `history` (saved) when the file
// cannot be used.
Json load_progress_or_rebuild(const std::vector<HistoryEntry>* history, RecordStore& store) {
    std::optional<Json> data = read_record(store, PROGRESS_FILE_NAME);
    // Any object is accepted; its members are checked one by one when read, and bad ones read as
    // empty or 0.
    if (data && is_progress_record(*data)) return std::move(*data);
    // With no history given, the history file is read fresh from the store.
    Json rebuilt = history ? build_progress(*history) : build_progress(load_history(store));
    _save_progress(rebuilt, store);
    return rebuilt;
}

}  // namespace

Json history_entry_to_json(const HistoryEntry& entry) {
    Json j = Json::object();
    j["date"] = entry.date;
    j["alley_id"] = entry.alley_id;
    j["total_score"] = entry.total_score;
    j["any_gutter"] = entry.any_gutter;
    j["bumpers"] = entry.bumpers;
    j["handicap"] = entry.handicap;
    j["strikes"] = entry.strikes;
    j["splits_converted"] = entry.splits_converted;
    // The default level and false flags are left out to keep entries short; when they are read
    // back, absent members leave the entry's fields at their initial values.
    if (entry.difficulty != HISTORY_DEFAULT_DIFFICULTY) j["difficulty"] = entry.difficulty;
    if (entry.multiplayer) j["multiplayer"] = true;
    // league_game_index is written only together with a league id, and place only together with
    // players.
    if (entry.league_id) {
        j["league_id"] = *entry.league_id;
        if (entry.league_game_index) j["league_game_index"] = *entry.league_game_index;
    }
    if (entry.players) {
        j["players"] = *entry.players;
        if (entry.place) j["place"] = *entry.place;
    }
    if (!entry.opponents.empty()) j["opponents"] = entry.opponents;
    return j;
}

std::optional<HistoryEntry> history_entry_from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const Json* score = member(value, "total_score");
    // total_score is the only required member. An entry without a whole number that fits in an int
    // is invalid, and read_history skips it.
    std::optional<int> total = score ? json_int(*score) : std::nullopt;
    if (!total) return std::nullopt;
    HistoryEntry e;
    e.total_score = *total;
    e.date = string_member(value, "date");
    e.alley_id = string_member(value, "alley_id");
    e.any_gutter = flag_member(value, "any_gutter");
    e.bumpers = flag_member(value, "bumpers");
    e.handicap = int_member(value, "handicap");
    e.strikes = int_member(value, "strikes");
    e.splits_converted = int_member(value, "splits_converted");
    if (const Json* level = member(value, "difficulty"); level && level->is_string())
        e.difficulty = level->get<std::string>();
    e.multiplayer = flag_member(value, "multiplayer");
    if (const Json* league = member(value, "league_id"); league && league->is_string())
        e.league_id = league->get<std::string>();
    // A present but unusable index, player count or place becomes an empty optional; the entry
    // itself stays.
    if (const Json* index = member(value, "league_game_index"))
        e.league_game_index = json_int(*index);
    if (const Json* players = member(value, "players")) e.players = json_int(*players);
    if (const Json* place = member(value, "place")) e.place = json_int(*place);
    if (const Json* opponents = member(value, "opponents"); opponents && opponents->is_array()) {
        // Names that are not text are left out; the entry stays.
        for (const Json& name : *opponents)
            if (name.is_string()) e.opponents.push_back(name.get<std::string>());
    }
    return e;
}

bool is_history_record(const Json& value) { return value.is_array(); }
bool is_progress_record(const Json& value) { return value.is_object(); }

std::vector<HistoryEntry> load_history(const RecordStore& store) { return read_history(store).entries; }

void save_game(const HistoryEntry& entry, RecordStore& store) {
    StoredHistory stored = read_history(store);
    const std::vector<HistoryEntry>& before = stored.entries;

    // Earlier entries are written back exactly as they were read.
    Json list = std::move(stored.raw);
    // The new game goes last, so the list runs oldest to newest. With N entries stored and a limit
    // of N, the list reaches N+1, and the erase removes exactly one element, the oldest.
    list.push_back(history_entry_to_json(entry));
    if (list.size() > HISTORY_MAX_ENTRIES)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - HISTORY_MAX_ENTRIES));
    write_record(store, HISTORY_FILE_NAME, list);  // a failure is ignored; progress still counts the game

    // A rebuild counts the history as it stood before this game, so the game
    // is counted once, below.
    Json progress = load_progress_or_rebuild(&before, store);
    // The alley set and the counters are then advanced by this game alone.
    std::set<std::string> alleys = alley_set(progress);
    if (!entry.alley_id.empty()) alleys.insert(entry.alley_id);
    progress["completed_alley_ids"] = alley_array(alleys);
    // Adding saturates, so a corrupt, huge counter stays at LLONG_MAX instead of wrapping
    // negative.
    progress["lifetime_strikes"] = saturating_add(counter_member(progress, "lifetime_strikes"), entry.strikes);
    progress["lifetime_splits_converted"] =
        saturating_add(counter_member(progress, "lifetime_splits_converted"), entry.splits_converted);
    _save_progress(progress, store);
}

// Passing nullptr makes a rebuild read the history file itself.
Json _load_progress(RecordStore& store) { return load_progress_or_rebuild(nullptr, store); }

void _save_progress(const Json& data, RecordStore& store) {
    write_record(store, PROGRESS_FILE_NAME, data);  // a failure is ignored
}

// Rebuilds whatever is stored, overwriting any existing progress, including counts of games no
// longer in the history.
Json _migrate_progress_from_history(RecordStore& store) {
    Json rebuilt = build_progress(load_history(store));
    _save_progress(rebuilt, store);
    return rebuilt;
}

ProgressRecord load_progress(RecordStore& store) {
    Json progress = _load_progress(store);
    ProgressRecord record;
    record.completed_alley_ids = alley_set(progress);
    record.lifetime_strikes = counter_member(progress, "lifetime_strikes");
    record.lifetime_splits_converted = counter_member(progress, "lifetime_splits_converted");
    return record;
}

std::set<std::string> load_completed_alley_ids(RecordStore& store) {
    return alley_set(_load_progress(store));
}

long long load_lifetime_strikes(RecordStore& store) {
    return counter_member(_load_progress(store), "lifetime_strikes");
}

long long load_lifetime_splits_converted(RecordStore& store) {
    return counter_member(_load_progress(store), "lifetime_splits_converted");
}

// These come from the progress object, not the history, so games trimmed from the history still
// count while the progress file stays usable.
long long total_strikes(RecordStore& store) { return load_lifetime_strikes(store); }

long long total_splits_converted(RecordStore& store) { return load_lifetime_splits_converted(store); }

std::vector<HistoryEntry> entries_of_difficulty(const std::vector<HistoryEntry>& history,
                                                const std::string& difficulty) {
    std::vector<HistoryEntry> out;
    for (const auto& e : history)
        if (e.difficulty == difficulty) out.push_back(e);
    return out;
}

std::optional<HistoryEntry> best_game(const std::vector<HistoryEntry>& history,
                                      const std::optional<std::string>& difficulty) {
    const HistoryEntry* best = nullptr;
    for (const auto& e : history) {
        if (!of_difficulty(e, difficulty)) continue;
        if (best == nullptr || e.total_score > best->total_score) best = &e;  // ties keep the oldest
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::optional<double> average_score(const std::vector<HistoryEntry>& history,
                                    const std::optional<std::string>& difficulty) {
    long long sum = 0;
    long long count = 0;
    for (const auto& e : history) {
        // Summing in long long keeps many high scores from overflowing before the division.
        if (e.bumpers || !of_difficulty(e, difficulty)) continue;  // only scratch games of the level
        sum += e.total_score;
        ++count;
    }
    if (count == 0) return std::nullopt;
    return static_cast<double>(sum) / static_cast<double>(count);
}

int calculate_handicap(std::optional<double> average) {
    if (!average) return 0;
    // nearbyint rounds in the default mode, to nearest with halves to even.
    double handicap = std::nearbyint((HANDICAP_BASIS - *average) * HANDICAP_PERCENTAGE);
    // Writing the test as !(x > 0) also catches NaN; a player at or above the basis gets no
    // handicap.
    if (!(handicap > 0.0)) return 0;
    if (handicap > INT_MAX) return INT_MAX;
    return static_cast<int>(handicap);
}

int consecutive_streak_over(const std::vector<HistoryEntry>& history, int threshold) {
    int streak = 0;
    // Counts back from the newest game until the first score below threshold, over every level.
    // Scores 150, 190, 200 (oldest first) with threshold 180 give 2.
    for (auto it = history.rbegin(); it != history.rend() && it->total_score >= threshold; ++it) ++streak;
    return streak;
}

std::optional<LeagueResult> best_league(const std::vector<HistoryEntry>& history,
                                        const std::optional<std::string>& difficulty) {
    // Groups in order of each id's first occurrence.
    std::vector<std::pair<long long, long long>> groups;  // (sum, count)
    std::map<std::string, std::size_t> index_of;
    for (const auto& e : history) {
        // Entries without a league id, or with an empty one, are not part of any series.
        if (!e.league_id || e.league_id->empty() || !of_difficulty(e, difficulty)) continue;
        // A new id gets the next group index; an id already seen finds its group again.
        auto [it, inserted] = index_of.try_emplace(*e.league_id, groups.size());
        if (inserted) groups.emplace_back(0, 0);
        auto& group = groups[it->second];
        group.first += e.total_score;
        ++group.second;
    }
    std::optional<LeagueResult> best;
    for (const auto& [sum, count] : groups) {
        if (count < 3) continue;  // abandoned, or its first game dropped out
        // On a tie the earlier group wins. The average is over the games found: 600 over 3 games
        // gives 200.0.
        if (!best || sum > best->total)
            best = LeagueResult{sum, static_cast<double>(sum) / static_cast<double>(count)};
    }
    return best;
}
