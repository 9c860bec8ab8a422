#pragma once
// The spoken read-outs of the player's records: unlocked achievements and
// the game history. They only build the text; the menu speaks it.

#include <filesystem>
#include <set>
#include <string>

std::string achievements_readout(const std::set<std::string>& unlocked);
std::string history_readout(const std::filesystem::path& data_dir);
