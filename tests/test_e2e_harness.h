#pragma once
// End-to-end harness: runs the installed game as a player meets it. Each
// session installs the current build into a fresh temporary prefix (so the
// records start empty and the install layout is exercised), starts a private
// Xvfb, a private speech-dispatcher that writes what is spoken to a file, and
// the game with SDL's disk audio driver writing the mixed output to a file.
// Keys reach the window through xdotool, one key per call, with gaps a player
// would leave. Every wait has a deadline and every child is killed when the
// session is destroyed, whatever happened in between.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/speechd_harness.h"

// Xlib's display connection (Display), kept out of this header.
struct _XDisplay;

namespace e2e {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

// A child process in its own process group; killed (group and all) on
// destruction unless it has already been reaped.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts argv[0] (looked up in PATH when it has no slash) with exactly
    // env as its environment, stdin from /dev/null and stdout and stderr
    // appended to log. keep_fd, when not -1, is left open in the child under
    // the same number (for Xvfb's -displayfd). stdin_fd, when not -1, is the
    // child's standard input instead of /dev/null.
    bool start(const std::vector<std::string>& argv, const Env& env, const fs::path& log,
               int keep_fd = -1, int stdin_fd = -1);
    pid_t pid() const { return pid_; }
    bool running();
    // Waits until it exits; the exit status (shell style: 128 + signal for a
    // signal) or nothing when the deadline passed first.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // SIGTERM to the group, then SIGKILL after grace; reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a short helper program to its end (bounded); its exit status and
// standard output. Killed at the deadline.
struct CommandResult {
    int status = -1;  // -1 when it did not finish in time or could not start
    std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv, const Env& env,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The value of an environment variable of this process, or fallback.
std::string getenv_or(const char* name, const std::string& fallback);

// A private X server on a display number it chose itself (-displayfd).
class XServer {
public:
    bool start(const fs::path& log);
    void stop() { process_.stop(); }
    const std::string& display() const { return display_; }

private:
    Child process_;
    std::string display_;
};

// Installs the build tree (ECOPISTA_E2E_BUILD_DIR) into prefix with
// `cmake --install`; false and the tool's output in log on failure.
bool install_build(const fs::path& prefix, std::string* log);

// Where the game and server executables and the sounds folder land in an
// install under prefix (ECOPISTA_INSTALL_DIR).
fs::path install_dir(const fs::path& prefix);

// A free TCP port on 127.0.0.1 (bound and released; good enough for a test
// that uses it at once).
int free_loopback_port();

// Reads a whole file; empty when missing.
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

// Writes app_dir's settings.json for a calibrated player (timing bias 0) whose
// hall server listens on 127.0.0.1:port, with that nickname; an empty one
// writes none, so the game asks for it.
void write_hall_settings(const fs::path& app_dir, int port, const std::string& nickname = "Prueba");

// Sends key presses from this process through XTEST to the focused window
// of a display: no helper program is started per key, so the moment a press
// leaves is known to well under a millisecond (for throws timed like a
// player's, and for the figures).
class KeyTapper {
public:
    explicit KeyTapper(const std::string& display);
    ~KeyTapper();
    KeyTapper(const KeyTapper&) = delete;
    KeyTapper& operator=(const KeyTapper&) = delete;

    bool ok() const { return display_ != nullptr; }
    // Press of an X keysym (XK_space...); the moment the request was flushed
    // to the server.
    Clock::time_point press(unsigned long keysym);
    void release(unsigned long keysym);
    // Press, a 30 ms hold, release; the moment of the press.
    Clock::time_point tap(unsigned long keysym);

private:
    ::_XDisplay* display_;
};

// One installed game with its display, voice and audio capture.
class GameSession {
public:
    GameSession();
    ~GameSession();
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // Installs and starts the display and the voice; false (with why()) on
    // failure. The game is not started yet, so a test can prepare records.
    // The default voice says each message in a tenth of a second; a test
    // that checks what a player hears passes SpeechdVoice::timed().
    bool prepare(double speak_seconds = 0.1);
    bool prepare(const SpeechdVoice& voice);
    // Starts the installed game; returns once the process runs. Each of
    // changes replaces the variable of that name in game_environment(), or
    // is added.
    bool launch(const Env& changes = {});
    // Finds the game's window and focuses it (bounded).
    bool attach_window(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Sends one key (an xdotool key name: space, Return, Escape, Up, ...).
    bool key(const std::string& name);
    // Presses several keys, one call each, with gap between them.
    bool keys(const std::vector<std::string>& names, std::chrono::milliseconds gap);

    // Spoken lines so far (each message one line).
    std::vector<std::string> spoken() const;
    // The speaking rate the voice was given for each line of spoken().
    std::vector<std::string> rates() const;
    // Waits until a line at index >= from contains text; its index, or
    // nothing when the deadline passed (or the game exited).
    std::optional<std::size_t> wait_spoken(const std::string& text, std::size_t from = 0,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The number of spoken lines so far: a cursor for wait_spoken.
    std::size_t spoken_count() const { return spoken().size(); }
    // Messages begun so far with their start and end, and the ones cut
    // before their end with their cause (see SpeechdHarness; every key() is
    // noted).
    std::vector<SpokenMessage> messages() const;
    std::vector<CutMessage> cut() const;
    // The cuts no key explains: what the game cut on its own.
    std::vector<CutMessage> cut_by_game() const;

    // Bytes of audio captured so far (signed 16-bit stereo at 44100 Hz).
    std::uintmax_t audio_bytes() const;
    // Whether any sample from byte offset from (up to until) is not silent.
    bool audio_has_sound_after(std::uintmax_t from, std::uintmax_t until = UINTMAX_MAX) const;

    // Starts the hall server from the install on a free loopback port, with
    // `halls` halls (one lets the game walk straight in); its WebSocket port
    // serves the installed web edition, if any.
    bool start_hall_server(int halls = 1);
    int hall_port() const { return hall_port_; }
    // The port of the WebSocket hall and the web edition's page.
    int web_port() const { return web_port_; }
    std::string hall_log() const;

    bool game_running() { return game_.running(); }
    std::optional<int> wait_game_exit(std::chrono::milliseconds timeout) { return game_.wait_exit(timeout); }

    const fs::path& root() const { return root_; }
    fs::path app_dir() const { return install_dir(root_ / "prefix"); }
    fs::path audio_file() const { return root_ / "audio.raw"; }
    const std::string& why() const { return why_; }
    // A description of the run for failure messages: the spoken lines and
    // the tails of the logs.
    std::string diagnostics() const;
    std::string display() const { return x_.display(); }
    pid_t game_pid() const { return game_.pid(); }
    Env game_environment() const;

private:
    fs::path root_;
    std::string why_;
    XServer x_;
    std::unique_ptr<SpeechdHarness> speechd_;
    Child game_;
    Child hall_;
    int hall_port_ = 0;
    int web_port_ = 0;
    std::string window_;
};

// The web edition as installed under app_dir (beside the hall server, which
// serves it from there by default), and the browser tests' node folder with
// its packages installed; why says what is missing, if anything.
struct WebEdition {
    fs::path site;
    fs::path tests;  // web/tests, holding node_modules
    std::string why;
};
WebEdition find_web_edition(const fs::path& app_dir);

// A player of the web edition in headless Chromium, driven by
// web/tests/support/remote-player.mjs: it presses keys by their
// KeyboardEvent.code, and what the page puts into its live region (what a
// screen reader would say) is read back line by line.
class BrowserPlayer {
public:
    BrowserPlayer() = default;
    ~BrowserPlayer();
    BrowserPlayer(const BrowserPlayer&) = delete;
    BrowserPlayer& operator=(const BrowserPlayer&) = delete;

    // Opens url with `settings` (the text of a settings record) stored
    // before the page runs, and presses Empezar; dir receives the said lines
    // and the log.
    bool start(const WebEdition& web, const std::string& url, const std::string& settings, const fs::path& dir);
    // Presses the key `times` times, gap apart.
    bool press(const std::string& code, int times = 1, std::chrono::milliseconds gap = std::chrono::milliseconds(0));
    std::vector<std::string> said() const;
    // As GameSession::wait_spoken, over said().
    std::optional<std::size_t> wait_said(const std::string& text, std::size_t from = 0,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // As JSON text, or empty when the page did not answer in time: what =
    // "storage", the page's stored records, an object of "ecopista/<file>"
    // keys (null for a file never written); "starts", every sound the page
    // has started so far, an array of {t, at, duration, inKey}.
    std::string dump(const std::string& what, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool running() { return node_.running(); }
    std::string diagnostics() const;

private:
    bool send(const std::string& line);
    Child node_;
    int commands_ = -1;  // our end of the driver's standard input
    fs::path dir_;
};

}  // namespace e2e
