#pragma once
// The spoken read-outs of the player's records: unlocked achievements and
// the game history. They only build the text; the menu speaks it.

#include <set>
#include <string>

class RecordStore;
struct DifficultyLevel;

std::string achievements_readout(const std::set<std::string>& unlocked);
// The best game and the best league series are those of `level`; once the
// history holds games of another level, the read-out says which level they
// are of and names the level of each recent game.
std::string history_readout(RecordStore& records, const DifficultyLevel& level);
