/*
 * Reads and writes the unlocked achievement ids as a JSON array through the record store, and
 * finds definitions by id. The set lives with the caller: unlock only changes the set in memory,
 * save_unlocked writes it whole, and load_unlocked builds a fresh set from the file. Definition
 * lookups go through a map that is built once from DEFINITIONS.
 */
#include "records/achievements.h"

#include <map>

#include <nlohmann/json.hpp>

#include "records/record_file.h"

using Json = nlohmann::ordered_json;

namespace {

// Built once from DEFINITIONS on first use.
const std::map<std::string_view, const AchievementDefinition*>& by_id() {
    // The keys are views into the constexpr table's strings, so they stay valid for the program's
    // life. Because emplace does not overwrite, a repeated id would keep its first entry.
    static const std::map<std::string_view, const AchievementDefinition*> table = [] {
        std::map<std::string_view, const AchievementDefinition*> m;
        for (const auto& d : DEFINITIONS) m.emplace(d.id, &d);
        return m;
    }();
    return table;
}

}  // namespace

bool is_achievements_record(const Json& value) { return value.is_array(); }

std::set<std::string> load_unlocked(const RecordStore& store) {
    std::set<std::string> ids;
    std::optional<Json> data = read_record(store, ACHIEVEMENTS_FILE_NAME);
    // A file that parses but is not an array reads the same as a missing one: no ids.
    if (!data || !is_achievements_record(*data)) return ids;
    for (const auto& id : *data)
        if (id.is_string()) ids.insert(id.get<std::string>());
    return ids;
}

void save_unlocked(const std::set<std::string>& unlocked_ids, RecordStore& store) {
    Json list = Json::array();
    for (const auto& id : unlocked_ids) list.push_back(id);  // std::string orders UTF-8 by code point
    write_record(store, ACHIEVEMENTS_FILE_NAME, list);  // a failure is ignored
}

bool unlock(const std::string& achievement_id, std::set<std::string>& unlocked_ids) {
    // The set's insert reports whether the id was new, which tells the caller whether to announce
    // it.
    return unlocked_ids.insert(achievement_id).second;
}

const AchievementDefinition* get_definition(std::string_view achievement_id) {
    auto it = by_id().find(achievement_id);
    return it == by_id().end() ? nullptr : it->second;
}
