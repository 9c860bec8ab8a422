#pragma once
// Reading and writing of the JSON record files shared by the settings,
// history and achievements units.
//
// Layout of every record file: UTF-8, two blanks of indentation per level,
// one member or element per line, `": "` after each key, empty containers as
// `[]` / `{}`, characters outside ASCII written as themselves, control
// characters escaped, reals in their shortest round-trip form with a
// whole-valued real keeping `.0`, and no newline at the end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/record_store.h"

// Deepest nesting of arrays and objects a record file may have. Record files
// nest two levels; anything far deeper is treated as unreadable so neither
// reading nor a later rewrite can exhaust the stack.
inline constexpr int RECORD_MAX_DEPTH = 512;

// An integer too large for 64 bits is kept as the digits it was written with,
// in a binary value of this subtype (JSON text never yields binary values),
// and written back unchanged.
inline constexpr std::uint64_t RECORD_BIG_INTEGER_SUBTYPE = 0x6269676e756dULL;  // "bignum"
// The digits of such a value; nothing for any other value.
std::optional<std::string_view> record_big_integer(const nlohmann::ordered_json& value);

// The record `name` of `store`, parsed as parse_record_text does; nothing
// when the store has no such record or its text does not parse.
std::optional<nlohmann::ordered_json> read_record(const RecordStore& store, std::string_view name);
// Replaces the record `name` with the formatted `value`; false when the store
// refused (the old record stays).
bool write_record(RecordStore& store, std::string_view name, const nlohmann::ordered_json& value);

// The bytes of a whole file; nothing when it is missing or cannot be read.
std::optional<std::string> read_record_bytes(const std::filesystem::path& file);

// Parses a whole file. Nothing when it is missing, cannot be read, is not
// UTF-8, is not JSON (a NUL byte anywhere included) or nests deeper than
// RECORD_MAX_DEPTH.
std::optional<nlohmann::ordered_json> read_record_file(const std::filesystem::path& file);

// Parses text the same way (exposed for the fuzz harness and tests).
std::optional<nlohmann::ordered_json> parse_record_text(std::string_view text);

// The exact bytes a record file holds for `value`. Invalid UTF-8 in strings is
// written as U+FFFD so the file always reads back; non-finite reals as null.
std::string format_record_json(const nlohmann::ordered_json& value);

// Replaces `file` with `value` atomically: writes a temporary file in the same
// directory, flushes it to disk and renames it over the old one, so a reader
// (or the next run after a crash) sees the old file or the new one, whole.
// Returns false on any failure, in which case the old file is untouched and
// no temporary file is left behind.
bool write_record_file(const std::filesystem::path& file, const nlohmann::ordered_json& value);

// The same for bytes already formatted.
bool write_record_bytes(const std::filesystem::path& file, std::string_view bytes);

// The temporary file a write of `file_name` goes through before it is renamed
// over the file: `.<file_name>.<pid>.<serial>.tmp`, in the same directory.
std::string record_temporary_name(std::string_view file_name, long pid, unsigned serial);

// Removes the temporaries of `file_names` in `dir` left by writers that ended
// mid-write, and returns how many went. A temporary stays while a process of
// the id in its name is alive (it may be writing) or while its writer holds
// the lock every writer takes on its temporary (a writer whose id this
// process cannot see). Call it before this process writes any record file:
// a temporary named with this process's own id is taken as left by an
// earlier process of that id. Nothing else in `dir` is touched.
std::size_t remove_stale_record_temporaries(const std::filesystem::path& dir,
                                            const std::vector<std::string>& file_names);
