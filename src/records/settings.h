#pragma once
// Player preferences and identity in the record `settings.json`.
// Nothing is cached: every read parses the file afresh and every write is a
// read-modify-write of the whole object. Unknown members survive every write,
// members keep their order and a new member goes last. A missing or broken
// file reads as the defaults; a failed write is ignored here (the store may
// report it).
//
// Every operation takes the record store last.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/random_source.h"
#include "records/record_store.h"

inline constexpr const char* SETTINGS_FILE_NAME = "settings.json";

// The hall server the project ships listens on loopback by default.
inline constexpr const char* DEFAULT_MP_HOST = "127.0.0.1";
inline constexpr int DEFAULT_MP_PORT = 8766;
// The ids of the difficulty levels, easiest first; the first is the default.
// The rules unit's level table holds the same ids in the same order.
inline constexpr std::array<const char*, 3> DIFFICULTY_IDS{"facil", "normal", "dificil"};
// Longest nickname kept, in Unicode code points.
inline constexpr std::size_t NICKNAME_MAX_LEN = 24;

// Whether a parsed settings record is one this unit reads: an object. Any
// other JSON reads as no settings at all.
bool is_settings_record(const nlohmann::ordered_json& value);

// The whole settings object; an empty object when the file is missing,
// unreadable or holds JSON other than an object.
nlohmann::ordered_json load_settings(const RecordStore& store);
// Writes `data` as the whole file. A failure is ignored.
void save_settings(const nlohmann::ordered_json& data, RecordStore& store);

bool load_bumpers(const RecordStore& store);
void save_bumpers(bool enabled, RecordStore& store);

// Seconds; positive when the player taps late.
double load_timing_bias(const RecordStore& store);
void save_timing_bias(double seconds, RecordStore& store);
// The same for presses by touch (member `touch_timing_bias`), which a
// reader's double tap makes later than keys; nothing until the player has
// calibrated by touch (records older than touch controls have none).
std::optional<double> load_touch_timing_bias(const RecordStore& store);
void save_touch_timing_bias(double seconds, RecordStore& store);

// The stored difficulty id; "facil" when absent, not a string or not one of
// DIFFICULTY_IDS.
std::string load_difficulty(const RecordStore& store);
void save_difficulty(const std::string& difficulty_id, RecordStore& store);

// Whether the end of a game has already suggested the next level (member
// `difficulty_suggested`); the suggestion is made once.
bool load_difficulty_suggested(const RecordStore& store);
void save_difficulty_suggested(bool value, RecordStore& store);

bool load_timing_calibrated(const RecordStore& store);
void save_timing_calibrated(bool value, RecordStore& store);

// The stored id as it stands (a non-string value as its compact JSON text).
// When absent or false as a truth value, a new version 4 UUID drawn from `rng`
// is stored and returned (returned even if storing fails).
std::string load_player_id(RandomSource& rng, RecordStore& store);
void save_player_id(const std::string& player_id, RecordStore& store);

// Returned as stored, without sanitising; empty when absent or not a string.
std::string load_nickname(const RecordStore& store);
// Stores _sanitize_nickname(name).
void save_nickname(const std::string& name, RecordStore& store);

// DEFAULT_MP_HOST when absent or not a string.
std::string load_mp_host(const RecordStore& store);
void save_mp_host(const std::string& host, RecordStore& store);

// DEFAULT_MP_PORT when absent or not convertible to a whole number in int range.
int load_mp_port(const RecordStore& store);
void save_mp_port(int port, RecordStore& store);

// Carriage returns and line feeds become blanks, Unicode white space is
// trimmed from both ends, then the first NICKNAME_MAX_LEN code points are
// kept. Invalid UTF-8 bytes become U+FFFD.
std::string _sanitize_nickname(const std::string& name);

// A fresh version 4 UUID in canonical lower-case form (36 characters).
std::string _new_uuid4(RandomSource& rng);

// The conversions of stored members. Truth: false, null, zero, "", [] and {}
// are false, all else true. Real: numbers as they are, a string holding a
// decimal number (white space around it allowed), true/false as 1.0/0.0.
// Whole: integers as they are, reals truncated toward zero, a string holding
// a decimal integer, true/false as 1/0. Nothing when a value cannot be
// converted (null, a container, other text, a non-finite or out-of-range
// result); callers then use the member's default.
bool to_truth_value(const nlohmann::ordered_json& value);
std::optional<double> to_real_number(const nlohmann::ordered_json& value);
std::optional<long long> to_whole_number(const nlohmann::ordered_json& value);
