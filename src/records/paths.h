#pragma once
// Where the program's files live. Everything is found from the directory of
// the running executable, so an installed copy works from any working
// directory and keeps its records beside itself.

#include <filesystem>

// Directory holding the running executable: absolute, symbolic links resolved.
// Computed once, on the first call.
std::filesystem::path base_dir();

// The folder `sounds` inside base_dir(): the eight recorded sounds.
std::filesystem::path sound_dir();

// Directory of the four JSON record files; the executable's own directory.
std::filesystem::path data_dir();
