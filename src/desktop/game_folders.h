#pragma once
// Where the desktop game finds its sounds and keeps its records.
//
// The rule: a game whose executable has its own `sounds` folder beside it,
// in a folder this user may write (a build folder, or a folder that
// `cmake --install` laid out or that was unpacked), keeps every record
// beside the executable. Any other (the package's /usr/games/ecopista, or a
// copy in a folder the player cannot write) keeps settings.json in
// $XDG_CONFIG_HOME/ecopista and the other records in $XDG_DATA_HOME/ecopista
// (~/.config/ecopista and ~/.local/share/ecopista when those are unset,
// empty or relative, as the XDG Base Directory rules say). The
// sounds are the ones beside the executable, or else those of the package's
// data folder, share/games/ecopista/sounds under the executable's prefix
// (/usr/share/games/ecopista/sounds for /usr/games/ecopista).

#include <filesystem>
#include <string>

// What the rule looks at, gathered by current_game_folders().
struct FolderFacts {
    std::filesystem::path exe_dir;   // absolute, links resolved
    bool sounds_beside = false;      // exe_dir/sounds is a folder
    bool exe_dir_writable = false;   // this user may create files in exe_dir
    std::string home;                // $HOME, or the password file's home
    std::string xdg_config_home;     // as in the environment; empty when unset
    std::string xdg_data_home;
};

struct GameFolders {
    std::filesystem::path sounds;
    std::filesystem::path settings;  // the folder of settings.json
    std::filesystem::path records;   // the folder of history, progress and achievements
    bool beside_executable = false;  // false: XDG folders, made on first write
};

// The rule above, and nothing else: no file system or environment access.
GameFolders choose_game_folders(const FolderFacts& facts);

// Folder of the running executable: absolute, symbolic links resolved; the
// working directory when the system does not say.
std::filesystem::path executable_dir();

// The rule applied to this process, its executable and its environment.
GameFolders current_game_folders();
