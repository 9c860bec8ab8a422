// Where the desktop game keeps its records and finds its sounds: beside a
// build's executable, or in the XDG folders for an installed game, made
// private on the first write.

#include "desktop/game_folders.h"

#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "desktop/record_files.h"
#include "records/settings.h"
#include "test_records_support.h"

namespace {

// Each row gives choose_game_folders a set of facts and the three folders it must pick; a writable
// folder holding the executable, as a build or an unpacked home folder, keeps everything beside
// it, while otherwise sounds come from share/games/ecopista under the executable's prefix and
// settings and records go under the XDG or home folders.
TEST(GameFolders, TheRuleTable) {
    struct Case {
        const char* what;
        FolderFacts facts;
        const char* sounds;
        const char* settings;
        const char* records;
    };
    const Case cases[] = {
        {"build folder", {"/home/ana/ecopista/build", true, true, "/home/ana", "", ""},
         "/home/ana/ecopista/build/sounds", "/home/ana/ecopista/build", "/home/ana/ecopista/build"},
        {"the package, as a player", {"/usr/games", false, false, "/home/ana", "", ""},
         "/usr/share/games/ecopista/sounds", "/home/ana/.config/ecopista", "/home/ana/.local/share/ecopista"},
        // Root may write /usr/games, which has no sounds of its own.
        {"the package, as root", {"/usr/games", false, true, "/root", "", ""},
         "/usr/share/games/ecopista/sounds", "/root/.config/ecopista", "/root/.local/share/ecopista"},
        {"XDG variables set", {"/usr/games", false, false, "/home/ana", "/cfg", "/data/x"},
         "/usr/share/games/ecopista/sounds", "/cfg/ecopista", "/data/x/ecopista"},
        // XDG ignores a relative value.
        {"relative XDG variables", {"/usr/games", false, false, "/home/ana", "cfg", "./data"},
         "/usr/share/games/ecopista/sounds", "/home/ana/.config/ecopista", "/home/ana/.local/share/ecopista"},
        {"an install folder the player cannot write", {"/opt/ecopista", true, false, "/home/ana", "", "/d"},
         "/opt/ecopista/sounds", "/home/ana/.config/ecopista", "/d/ecopista"},
        {"an unpacked folder in the home", {"/home/ana/juegos/ecopista", true, true, "/home/ana", "/cfg", "/d"},
         "/home/ana/juegos/ecopista/sounds", "/home/ana/juegos/ecopista", "/home/ana/juegos/ecopista"},
        {"another prefix", {"/usr/local/games", false, false, "/home/ana", "", ""},
         "/usr/local/share/games/ecopista/sounds", "/home/ana/.config/ecopista", "/home/ana/.local/share/ecopista"},
        {"no home at all", {"/usr/games", false, false, "", "", ""},
         "/usr/share/games/ecopista/sounds", "/.config/ecopista", "/.local/share/ecopista"},
    };
    for (const Case& c : cases) {
        const GameFolders folders = choose_game_folders(c.facts);
        EXPECT_EQ(folders.sounds, c.sounds) << c.what;
        EXPECT_EQ(folders.settings, c.settings) << c.what;
        EXPECT_EQ(folders.records, c.records) << c.what;
        // beside_executable must be true exactly when records land in the executable's folder: the
        // /opt row keeps its sounds beside the executable, yet is false.
        EXPECT_EQ(folders.beside_executable, folders.records == c.facts.exe_dir) << c.what;
    }
}

// Returns only the permission bits, with file type masked off by 07777, or 0 when stat fails, so a
// missing folder never matches an expected mode.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The store is built over a scratch home with the data folder first and the config folder second;
// reading a file that does not exist yet returns nullopt without creating any folder.
TEST(GameFolders, AnInstalledGamesFoldersAreMadePrivateByTheFirstWriteIntoEach) {
    ScratchDir home;
    const auto config = home / ".config/ecopista";
    const auto data = home / ".local/share/ecopista";
    FileRecordStore store(data, config, true);
    EXPECT_EQ(store.read(SETTINGS_FILE_NAME), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(home / ".config")) << "reading makes nothing";

    // The settings file goes to the config folder, and both folders this write creates, .config
    // and .config/ecopista, must come out 0700.
    ASSERT_TRUE(store.replace(SETTINGS_FILE_NAME, "{}"));
    EXPECT_EQ(read_bytes(config / SETTINGS_FILE_NAME), "{}");
    EXPECT_FALSE(std::filesystem::exists(home / ".local")) << "only the folder written into";
    for (const auto& made : {home / ".config", config}) EXPECT_EQ(mode_of(made), 0700u) << made;

    // A folder that was there already is left as it was.
    ASSERT_EQ(::mkdir((home / ".local").c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask, so chmod sets 0755 exactly; the later check then shows
    // the store left an existing folder's mode untouched.
    ASSERT_EQ(::chmod((home / ".local").c_str(), 0755), 0);
    ASSERT_TRUE(store.replace("history.json", "[]"));
    EXPECT_EQ(read_bytes(data / "history.json"), "[]");
    EXPECT_EQ(store.read("history.json"), "[]");
    // history.json went to the data folder, so config still holds the settings file alone.
    EXPECT_EQ(dir_entries(config), std::vector<std::string>{SETTINGS_FILE_NAME});
    EXPECT_EQ(mode_of(home / ".local"), 0755u);
    for (const auto& made : {home / ".local/share", data}) EXPECT_EQ(mode_of(made), 0700u) << made;

    // A file where a folder should be refuses the write.
    write_bytes(home / "blocked", "");
    // home/blocked is a regular file, so the store cannot create blocked/ecopista and replace must
    // report failure by returning false.
    FileRecordStore blocked(home / "blocked" / "ecopista", home / "blocked" / "ecopista", true);
    EXPECT_FALSE(blocked.replace("history.json", "[]"));
}

}  // namespace
