/*
 * Packs the record files into one versioned JSON document and unpacks such a document back into a
 * store. Export reads each record with read_record and keeps only those its unit's check accepts.
 * Import parses with the record-file rules and checks the marker, the files object and every
 * listed record before it touches the store. It then writes in RECORD_FILE_NAMES order.
 * record_check links each file name to its unit's test, so every name in the list needs a case
 * there.
 */
#include "records/record_transfer.h"

#include <nlohmann/json.hpp>

#include "records/achievements.h"
#include "records/history.h"
#include "records/record_file.h"
#include "records/settings.h"

using Json = nlohmann::ordered_json;

const std::array<const char*, 4> RECORD_FILE_NAMES{SETTINGS_FILE_NAME, HISTORY_FILE_NAME, PROGRESS_FILE_NAME,
                                                   ACHIEVEMENTS_FILE_NAME};

namespace {

constexpr const char* VERSION_KEY = "ecopista_records";
constexpr const char* FILES_KEY = "files";

// The unit's own test of a parsed record; nullptr for a name that is no record.
bool (*record_check(std::string_view name))(const Json&) {
    if (name == SETTINGS_FILE_NAME) return is_settings_record;
    if (name == HISTORY_FILE_NAME) return is_history_record;
    if (name == PROGRESS_FILE_NAME) return is_progress_record;
    if (name == ACHIEVEMENTS_FILE_NAME) return is_achievements_record;
    return nullptr;
}

RecordImport refused(std::string problem) {
    return {RecordImport::Outcome::not_a_copy, std::move(problem)};
}

}  // namespace

std::string export_records(const RecordStore& store) {
    Json files = Json::object();
    for (const char* name : RECORD_FILE_NAMES) {
        std::optional<Json> value = read_record(store, name);
        // Every name in RECORD_FILE_NAMES has a case in record_check, which is what lets the
        // returned pointer be called without a null test.
        if (value && record_check(name)(*value)) files[name] = std::move(*value);
    }
    Json copy = Json::object();
    copy[VERSION_KEY] = RECORDS_COPY_VERSION;
    copy[FILES_KEY] = std::move(files);
    return format_record_json(copy);
}

RecordImport import_records(RecordStore& store, std::string_view text) {
    const std::optional<Json> copy = parse_record_text(text);
    if (!copy) return refused("No es un documento JSON que el juego pueda leer.");
    if (!copy->is_object()) return refused("El documento no es un objeto JSON.");
    const auto version = copy->find(VERSION_KEY);
    // is_number_integer is false for 1.0 and for the string "1", so only an integer literal equal
    // to the version passes.
    if (version == copy->end() || !version->is_number_integer() || *version != RECORDS_COPY_VERSION)
        return refused("Falta la marca de una copia de registros de Ecopista de la versión " +
                       std::to_string(RECORDS_COPY_VERSION) + ".");
    const auto files = copy->find(FILES_KEY);
    if (files == copy->end() || !files->is_object()) return refused("Falta la lista de archivos de registros.");
    // An unknown name or a malformed record ends the import here, before the first write, so a
    // refused copy leaves the store as it was.
    for (auto it = files->begin(); it != files->end(); ++it) {
        const auto check = record_check(it.key());
        if (check == nullptr) return refused("El archivo " + it.key() + " no es un registro del juego.");
        if (!check(it.value())) return refused("El registro " + it.key() + " no tiene la forma que el juego lee.");
    }

    for (const char* name : RECORD_FILE_NAMES) {
        const auto record = files->find(name);
        // A record missing from the copy is removed. For example, a copy that lists only the
        // settings file deletes the other three records.
        const bool ok = record != files->end() ? store.replace(name, format_record_json(*record)) : store.remove(name);
        if (!ok) return {RecordImport::Outcome::not_saved, {}};
    }
    return {};
}
