/*
 * Builds the options table once and drives the options menu, the loading at start and the saving
 * from it. Each builder makes one row whose closures convert in three ways: a stored JSON value to
 * a choice index (read), the PlayerSettings field to an index (get), and an index back to the
 * field (set). Most rows reach their field through a member pointer. The choice index is the
 * common currency: load_options feeds read's index to set, and save_option and option_text look up
 * the choice that get returns. The table is built on the first call to option_table.
 */
#include "records/options.h"

#include <algorithm>
#include <cmath>

#include "records/settings.h"
#include "rules/game.h"

using Json = nlohmann::ordered_json;

namespace {

constexpr int VOLUME_STEP = 10;
constexpr int RATE_STEP = 10;
constexpr int RATE_MIN = -100;
constexpr int RATE_MAX = 100;

// 0, 10, ... 100 percent; a stored number reads as the nearest step.
OptionDef percent_option(std::string member, std::string name, int PlayerSettings::*field) {
    OptionDef def{std::move(member), std::move(name), {}, {}, {}, {}};
    for (int percent = 0; percent <= 100; percent += VOLUME_STEP)
        def.choices.push_back({percent, std::to_string(percent) + " por ciento"});
    def.read = [](const Json& value) -> std::optional<std::size_t> {
        const std::optional<double> number = to_real_number(value);
        if (!number) return std::nullopt;
        const double clamped = std::clamp(*number, 0.0, 100.0);
        // A stored number rounds to the nearest step after clamping, e.g. 47 gives lround(4.7) = 5
        // (50 percent), -3 gives 0, and 150 gives 10 (100 percent).
        return static_cast<std::size_t>(std::lround(clamped / VOLUME_STEP));
    };
    // Integer division truncates, so a field of 47 reads as choice 4 (40 percent).
    def.get = [field](const PlayerSettings& s) { return static_cast<std::size_t>(s.*field / VOLUME_STEP); };
    def.set = [field](PlayerSettings& s, std::size_t choice) { s.*field = static_cast<int>(choice) * VOLUME_STEP; };
    return def;
}

// Two choices stored as JSON false and true, read as truth values.
OptionDef flag_option(std::string member, std::string name, bool PlayerSettings::*field, std::string off,
                      std::string on) {
    OptionDef def{std::move(member), std::move(name), {{false, std::move(off)}, {true, std::move(on)}}, {}, {}, {}};
    // Never returns nothing, so a member that is present always sets the field to one of the two
    // choices.
    def.read = [](const Json& value) -> std::optional<std::size_t> { return to_truth_value(value) ? 1 : 0; };
    def.get = [field](const PlayerSettings& s) -> std::size_t { return s.*field ? 1 : 0; };
    def.set = [field](PlayerSettings& s, std::size_t choice) { s.*field = choice == 1; };
    return def;
}

// Named choices stored as their ids; ids[i] is spoken as spoken[i].
OptionDef named_option(std::string member, std::string name, std::vector<std::pair<std::string, std::string>> named,
                       std::function<std::size_t(const PlayerSettings&)> get,
                       std::function<void(PlayerSettings&, std::size_t)> set) {
    OptionDef def{std::move(member), std::move(name), {}, {}, std::move(get), std::move(set)};
    for (auto& [id, spoken] : named) def.choices.push_back({id, spoken});
    // The index returned is the position of the matching id in `named`, the same position as its
    // choice in `choices`. A non-string or an unknown id gives nothing, so the field keeps its
    // value.
    def.read = [ids = named](const Json& value) -> std::optional<std::size_t> {
        if (!value.is_string()) return std::nullopt;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (value.get_ref<const std::string&>() == ids[i].first) return i;
        return std::nullopt;
    };
    return def;
}

std::string signed_words(int n) { return n < 0 ? "menos " + std::to_string(-n) : std::to_string(n); }

// The daemon's own rate (stored as null), then -100 ... 100. The daemon's
// rate stands between -10 and 0 so that one step from it either way is a
// small change, whatever the daemon is set to.
OptionDef rate_option() {
    OptionDef def{"speech_rate", "Velocidad de la voz del juego", {}, {}, {}, {}};
    std::vector<std::optional<int>> rates;
    // The rates run -100, -90 ... -10, then null for the daemon's own rate at index 10, then 0, 10
    // ... 100: 22 choices in Left-to-Right order.
    for (int rate = RATE_MIN; rate < 0; rate += RATE_STEP) rates.push_back(rate);
    rates.push_back(std::nullopt);
    for (int rate = 0; rate <= RATE_MAX; rate += RATE_STEP) rates.push_back(rate);
    for (const auto& rate : rates) {
        if (rate) def.choices.push_back({*rate, signed_words(*rate)});
        else def.choices.push_back({nullptr, "la del sistema"});
    }
    // A rate that is not in the list gives rates.size(). load_options rejects that index through
    // its range check.
    const auto index_of = [rates](std::optional<int> rate) -> std::size_t {
        return static_cast<std::size_t>(std::find(rates.begin(), rates.end(), rate) - rates.begin());
    };
    def.read = [index_of](const Json& value) -> std::optional<std::size_t> {
        if (value.is_null()) return index_of(std::nullopt);
        const std::optional<long long> number = to_whole_number(value);
        if (!number) return std::nullopt;
        const long long clamped = std::clamp<long long>(*number, RATE_MIN, RATE_MAX);
        // Integer division truncates toward zero, so 37 reads as 30, -15 as -10, and 250 clamps to
        // 100.
        return index_of(static_cast<int>(clamped / RATE_STEP * RATE_STEP));
    };
    def.get = [index_of](const PlayerSettings& s) { return index_of(s.speech_rate); };
    def.set = [rates](PlayerSettings& s, std::size_t choice) { s.speech_rate = rates.at(choice); };
    return def;
}

// The levels of the game tables, easiest first, stored by id as the main
// menu's Dificultad entry stores them.
OptionDef difficulty_option() {
    std::vector<std::pair<std::string, std::string>> named;
    for (const DifficultyLevel& level : DIFFICULTY_LEVELS) named.emplace_back(level.id, level.name);
    // An id that is not among the levels maps to index 0, so the menu shows the easiest level for
    // it.
    const auto index_of = [](const std::string& id) {
        const auto& levels = DIFFICULTY_LEVELS;
        const auto it = std::find_if(levels.begin(), levels.end(), [&id](const DifficultyLevel& l) { return l.id == id; });
        return it == levels.end() ? std::size_t{0} : static_cast<std::size_t>(it - levels.begin());
    };
    return named_option(
        "difficulty", "Dificultad", std::move(named),
        [index_of](const PlayerSettings& s) { return index_of(s.difficulty); },
        [](PlayerSettings& s, std::size_t choice) { s.difficulty = DIFFICULTY_LEVELS.at(choice).id; });
}

std::vector<OptionDef> build_table() {
    std::vector<OptionDef> table;
    table.push_back(percent_option("effects_volume", "Volumen de los efectos: bola, pines y público",
                                   &PlayerSettings::effects_volume));
    table.push_back(percent_option("music_volume", "Volumen de la música y el ambiente", &PlayerSettings::music_volume));
    table.push_back(percent_option("cues_volume",
                                   "Volumen de las señales del lanzamiento: tono de potencia, tictac, campana y pasos",
                                   &PlayerSettings::cues_volume));
    table.push_back(rate_option());
    table.push_back(named_option(
        "commentary", "Comentarios", {{"completos", "completos"}, {"breves", "breves"}},
        [](const PlayerSettings& s) -> std::size_t { return s.brief_commentary ? 1 : 0; },
        [](PlayerSettings& s, std::size_t choice) { s.brief_commentary = choice == 1; }));
    table.push_back(flag_option("running_score", "Puntaje al empezar cada cuadro", &PlayerSettings::running_score,
                                "desactivado", "activado"));
    table.push_back(flag_option("bumpers", "Barandas para principiantes", &PlayerSettings::bumpers, "desactivadas",
                                "activadas"));
    table.push_back(difficulty_option());
    table.push_back(flag_option("hall_chatter", "Avisos del salón multijugador", &PlayerSettings::hall_chatter,
                                "desactivados", "activados"));
    // The voice row is the only one marked `needs_voice_choice`, so menu_options drops it for a
    // host without a choice of voice.
    OptionDef voice = named_option(
        "voice", "Voz", {{"screen_reader", "Lector de pantalla"}, {"browser", "Voz del navegador"}},
        [](const PlayerSettings& s) -> std::size_t { return s.voice == "browser" ? 1 : 0; },
        [](PlayerSettings& s, std::size_t choice) { s.voice = choice == 1 ? "browser" : "screen_reader"; });
    voice.needs_voice_choice = true;
    table.push_back(std::move(voice));
    return table;
}

}  // namespace

const std::vector<OptionDef>& option_table() {
    // A function-local static, built once and never modified afterwards. The pointers that
    // menu_options hands out stay valid for the whole run.
    static const std::vector<OptionDef> table = build_table();
    return table;
}

std::vector<const OptionDef*> menu_options(bool voice_choice) {
    std::vector<const OptionDef*> rows;
    for (const OptionDef& option : option_table()) {
        if (!option.needs_voice_choice || voice_choice) rows.push_back(&option);
    }
    return rows;
}

void load_options(PlayerSettings& settings, const RecordStore& store) {
    const Json data = load_settings(store);
    for (const OptionDef& option : option_table()) {
        const auto it = data.find(option.member);
        if (it == data.end()) continue;
        // The range check guards `set` against an index past the end, such as rate_option's "not
        // found" value.
        if (const auto choice = option.read(*it); choice && *choice < option.choices.size())
            option.set(settings, *choice);
    }
}

void save_option(const OptionDef& option, const PlayerSettings& settings, RecordStore& store) {
    Json data = load_settings(store);
    // The whole record is loaded first, so every other member of settings.json, known or not, is
    // written back unchanged.
    data[option.member] = option.choices.at(option.get(settings)).stored;
    save_settings(data, store);
}

std::string option_text(const OptionDef& option, const PlayerSettings& settings) {
    // For example, "Comentarios: breves." for the commentary row with brief_commentary set.
    return option.name + ": " + option.choices.at(option.get(settings)).spoken + ".";
}
