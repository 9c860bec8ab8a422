#pragma once
// The sixteen achievements and the set of unlocked ids in `achievements.json`
// (a sorted array of ids). The set is held in memory by the caller; this unit
// only reads and writes the file and looks definitions up.

#include <array>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/record_store.h"

inline constexpr const char* ACHIEVEMENTS_FILE_NAME = "achievements.json";

struct AchievementDefinition {
    std::string_view id;
    std::string_view name;
    std::string_view description;
};

inline constexpr std::array<AchievementDefinition, 16> DEFINITIONS{{
    {"primer_strike", "Primer Strike", "Derribar los diez pines de una tirada por primera vez."},
    {"primer_spare", "Primer Spare", "Completar un cuadro en dos tiradas por primera vez."},
    {"doble", "Doble", "Encadenar dos strikes seguidos."},
    {"pavo", "¡Pavo!", "Encadenar tres strikes seguidos."},
    {"juego_perfecto", "Juego perfecto", "Anotar 300 puntos en una partida."},
    {"sin_canales", "Sin canales", "Terminar una partida completa sin mandar ninguna bola al canal."},
    {"gran_promedio", "Gran promedio", "Anotar 200 puntos o más en una partida."},
    {"remontada", "Remontada", "Convertir un spare en un cuadro donde la primera bola fue al canal."},
    {"jugador_constante", "Jugador constante", "Jugar diez partidas en total."},
    {"juego_limpio", "Juego limpio",
     "Terminar una partida con marca (strike o spare) en los diez cuadros, sin ninguno abierto."},
    {"dutch_200", "Dutch 200", "Alternar strike y spare en los diez cuadros y llegar justo a 200 puntos."},
    {"liga_completa", "Serie completa", "Terminar una serie de liga de tres partidas."},
    {"gran_liga", "Gran liga", "Promediar 200 puntos o más en una serie de liga."},
    {"trescientos_strikes", "Trescientos strikes", "Acumular 300 strikes en total a lo largo de todas tus partidas."},
    {"diez_splits", "Rompesplits", "Convertir 10 splits en total a lo largo de todas tus partidas."},
    {"racha_180", "En racha", "Encadenar 3 partidas seguidas con 180 puntos o más."},
}};

// The ids in the file; empty when it is missing, unreadable or not an array.
// Elements that are not strings are skipped; duplicates collapse; ids without
// a definition are kept.
std::set<std::string> load_unlocked(const RecordStore& store);
// Whether a parsed achievements record is one this unit reads: an array.
bool is_achievements_record(const nlohmann::ordered_json& value);
// Writes the whole set, sorted by code point. A failure is ignored.
void save_unlocked(const std::set<std::string>& unlocked_ids, RecordStore& store);
// Adds the id; true the first time, false when it was already there. Does not
// touch the file.
bool unlock(const std::string& achievement_id, std::set<std::string>& unlocked_ids);
// The table entry with that id, or nullptr.
const AchievementDefinition* get_definition(std::string_view achievement_id);
