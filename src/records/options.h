#pragma once
// The options the player sets in the options menu, each kept as a member of
// settings.json. One row of OPTION_TABLE per option gives its settings
// member, its spoken name, its choices in the order Left and Right walk them
// and the field of PlayerSettings it sets; the menu, the loading at start
// and the saving all go by the table, so a new option is one new row (and
// the field its user reads).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/player_settings.h"
#include "records/record_store.h"

struct OptionChoice {
    nlohmann::ordered_json stored;  // the member's value in settings.json
    std::string spoken;             // "80 por ciento", "breves", ...
};

struct OptionDef {
    std::string member;  // settings.json member
    std::string name;    // spoken before the value: "Comentarios"
    std::vector<OptionChoice> choices;
    // The choice a stored member reads as; nothing when it fits none (the
    // option keeps its default).
    std::function<std::optional<std::size_t>(const nlohmann::ordered_json&)> read;
    // The choice the settings hold now, and setting one.
    std::function<std::size_t(const PlayerSettings&)> get;
    std::function<void(PlayerSettings&, std::size_t)> set;
    // Offered only by a host with a choice of voice (the browser's page).
    bool needs_voice_choice = false;
};

// The rows, in the order of the options menu.
const std::vector<OptionDef>& option_table();
// The rows a host's options menu shows: all but those it does not offer.
std::vector<const OptionDef*> menu_options(bool voice_choice);

// Sets every option of `settings` from the settings record of `store`: a member
// that is absent or fits no choice leaves the field as it is (its default).
void load_options(PlayerSettings& settings, const RecordStore& store);
// Writes one option's current choice as its member (read-modify-write).
void save_option(const OptionDef& option, const PlayerSettings& settings, RecordStore& store);

// "{name}: {value}."
std::string option_text(const OptionDef& option, const PlayerSettings& settings);
