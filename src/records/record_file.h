#pragma once
// The JSON text of the records shared by the settings, history and
// achievements units, read and written through a RecordStore.
//
// Layout of every record file: UTF-8, two blanks of indentation per level,
// one member or element per line, `": "` after each key, empty containers as
// `[]` / `{}`, characters outside ASCII written as themselves, control
// characters escaped, reals in their shortest round-trip form with a
// whole-valued real keeping `.0`, and no newline at the end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Parses the text of a record. Nothing when it is not UTF-8, is not JSON (a
// NUL byte anywhere included) or nests deeper than RECORD_MAX_DEPTH.
std::optional<nlohmann::ordered_json> parse_record_text(std::string_view text);

// The exact bytes a record file holds for `value`. Invalid UTF-8 in strings is
// written as U+FFFD so the file always reads back; non-finite reals as null.
std::string format_record_json(const nlohmann::ordered_json& value);
