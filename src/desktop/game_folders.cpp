/*
 * Works out the sounds, settings and records folders in two steps: current_game_folders gathers
 * facts from /proc, the file system and the environment, and choose_game_folders decides from
 * those facts alone, so it can be fed made-up facts.
 */
#include "desktop/game_folders.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg_folder(const std::string& value, const std::string& home, const char* fallback) {
    // A relative or empty value falls back: XDG_CONFIG_HOME set to "cfg" with home /home/u gives
    // /home/u/.config/ecopista; an empty home becomes the root folder.
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value) / "ecopista";
    return std::filesystem::path(home.empty() ? "/" : home) / fallback / "ecopista";
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string home_folder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    // The password file is read only when HOME is unset or empty; any failure leaves the home
    // empty.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

}  // namespace

GameFolders choose_game_folders(const FolderFacts& facts) {
    GameFolders folders;
    folders.sounds = facts.sounds_beside
                         ? facts.exe_dir / "sounds"
                         : facts.exe_dir.parent_path() / "share" / "games" / "ecopista" / "sounds";
    // A writable folder without sounds beside it still uses the XDG folders: both facts are
    // needed.
    folders.beside_executable = facts.sounds_beside && facts.exe_dir_writable;
    if (folders.beside_executable) {
        folders.settings = facts.exe_dir;
        folders.records = facts.exe_dir;
    } else {
        folders.settings = xdg_folder(facts.xdg_config_home, facts.home, ".config");
        folders.records = xdg_folder(facts.xdg_data_home, facts.home, ".local/share");
    }
    return folders;
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    // Without /proc the working directory is the best remaining guess.
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path("/") : cwd;
}

GameFolders current_game_folders() {
    FolderFacts facts;
    facts.exe_dir = executable_dir();
    std::error_code ec;
    facts.sounds_beside = std::filesystem::is_directory(facts.exe_dir / "sounds", ec);
    // Creating a file in a folder needs both write and search permission, hence W_OK with X_OK.
    facts.exe_dir_writable = ::access(facts.exe_dir.c_str(), W_OK | X_OK) == 0;
    facts.home = home_folder();
    facts.xdg_config_home = environment("XDG_CONFIG_HOME");
    facts.xdg_data_home = environment("XDG_DATA_HOME");
    return choose_game_folders(facts);
}
