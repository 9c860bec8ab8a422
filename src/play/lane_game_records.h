#pragma once
// What the start and end of a game at the lane and of a league series say
// alike of the saved history (defined in lane_game_end.cpp). Internal to the
// LaneGame files.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records/history.h"
#include "rules/game.h"

// " con esta dificultad" once the history holds games of another level than
// `level`, so the player knows why a record or average differs from what
// they recall; "" before.
std::string level_qualifier(const std::vector<HistoryEntry>& history, const DifficultyLevel& level);
// "partida" or "partidas" after a count of `n`.
std::string games_word(std::size_t n);
// What the player's average makes of the handicap: " Tu promedio es de 180:
// juegas{span} con un hándicap de 20.", or that there is no average yet.
std::string average_sentence(std::optional<double> average, int handicap, const std::string& qualifier,
                             const std::string& span);
