/*
 * Drives end-to-end tests of the game. It installs the build into a temporary tree, starts a
 * private virtual X server and speech daemon, and launches the game and an optional hall server as
 * child processes. It then feeds the game keystrokes and reads back what it spoke and the audio it
 * wrote. Long-lived children are forked into their own process group with a parent-death signal,
 * so both stop() and a dying test reach every descendant; run_command handles short helper tools
 * with captured, time-limited output. GameSession owns the temporary root and tears things down in
 * order, and it needs prepare() before launch() and attach_window() before key(). BrowserPlayer
 * drives the web edition through a node script that gets line commands over a socket and writes
 * its results to files in its directory.
 */
#include "test_e2e_harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#ifndef ECOPISTA_E2E_BUILD_DIR
#error "ECOPISTA_E2E_BUILD_DIR must name the build tree to install"
#endif
#ifndef ECOPISTA_E2E_INSTALL_DIR
// Relative to the install prefix: install_dir() appends it, so the default "." means the prefix
// itself.
#define ECOPISTA_E2E_INSTALL_DIR "."
#endif

namespace e2e {

namespace {

using namespace std::chrono_literals;

// Maps a waitpid status to a shell-style code: the exit status on a normal exit, or 128 plus the
// signal number on death by signal (SIGKILL, 9, gives 137). Anything else, such as a stopped
// child, gives -1.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Builds a null-terminated argv/envp array that points into the given strings, which is why it
// takes them by non-const reference. The strings must outlive every use of the returned pointers.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Keeps the last chars characters for error messages, marked with "..." when cut: a 2500-character
// log with chars 2000 yields "..." plus its final 2000 characters.
std::string tail(const std::string& text, std::size_t chars) {
    return text.size() <= chars ? text : "..." + text.substr(text.size() - chars);
}

}  // namespace

// The fallback is used only when the variable is unset; a variable set to the empty string returns
// empty.
std::string getenv_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : fallback;
}

// ------------------------------------------------------------------ KeyTapper

KeyTapper::KeyTapper(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

// display_ is null when XOpenDisplay failed in the constructor, so only an open connection is
// closed.
KeyTapper::~KeyTapper() {
    if (display_) XCloseDisplay(display_);
}

// Sends a synthetic key-down through XTEST and flushes it before the timestamp is taken, so the
// returned time marks when the event left.
Clock::time_point KeyTapper::press(unsigned long keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), True, CurrentTime);
    XFlush(display_);
    return Clock::now();
}

void KeyTapper::release(unsigned long keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), False, CurrentTime);
    XFlush(display_);
}

// A press, a 30 ms hold, then a release. It returns the press time rather than the release time,
// so reactions are measured from key-down.
Clock::time_point KeyTapper::tap(unsigned long keysym) {
    const Clock::time_point pressed = press(keysym);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    release(keysym);
    return pressed;
}

// ------------------------------------------------------------------ Child

Child::~Child() { stop(); }

namespace {

// The program argv0 names: itself when it holds a slash, else the first
// executable of that name on PATH.
std::string resolve_program(const std::string& argv0) {
    // A name containing a slash is used as given, relative or absolute, as execvp does.
    if (argv0.find('/') != std::string::npos) return argv0;
    // Splits PATH on ':'; if PATH is unset, /usr/bin:/bin is searched.
    std::istringstream dirs(getenv_or("PATH", "/usr/bin:/bin"));
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + argv0;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // An empty result means not found, which start() treats as failure.
    return {};
}

}  // namespace

// Launches argv[0] with exactly env, inheriting nothing from the test, and appends its stdout and
// stderr to log. Its stdin is stdin_fd or /dev/null, and keep_fd, when given, becomes the child's
// fd 3. It returns false without forking on an empty argv, an unresolvable program or an
// unopenable file.
bool Child::start(const std::vector<std::string>& argv, const Env& env, const fs::path& log, int keep_fd,
                  int stdin_fd) {
    if (argv.empty()) return false;
    const std::string program = resolve_program(argv[0]);
    if (program.empty()) return false;
    // Everything the child needs is built before fork, since allocating memory between fork and
    // exec is not async-signal-safe.
    std::vector<std::string> args = argv;
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> c_argv = c_strings(args);
    std::vector<char*> c_env = c_strings(env_strings);
    // Both are opened close-on-exec: the child's dup2 copies onto 0 to 2 drop that flag, and the
    // originals disappear at exec.
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (null_fd < 0 || log_fd < 0) {
        if (null_fd >= 0) close(null_fd);
        if (log_fd >= 0) close(log_fd);
        return false;
    }

    // fork rather than posix_spawn for PR_SET_PDEATHSIG: if the test process
    // dies (a crash, a ctest time-out's kill), every child dies with it
    // instead of leaving an X server or a game behind. Between fork and exec
    // only async-signal-safe calls.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(null_fd);
        close(log_fd);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);  // its own group, so stop() reaches whatever it starts
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Checked after prctl: if the parent died before prctl took effect, the death signal would
        // never come, so the child exits on its own.
        if (getppid() != parent) _exit(127);  // the parent is already gone
        sigset_t none;
        sigemptyset(&none);
        // A forked child inherits the signal mask, and exec keeps both the mask and ignored
        // dispositions, so they are reset here. This lets the program see stop()'s SIGTERM and the
        // other signals normally.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        dup2(stdin_fd >= 0 ? stdin_fd : null_fd, STDIN_FILENO);
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        // Descriptors from 3 upward are closed. When keep_fd is used it sits at 3, so closing
        // starts at 4.
        unsigned first_closed = STDERR_FILENO + 1;
        if (keep_fd >= 0) {
            // dup2 clears close-on-exec on the copy; a descriptor that is
            // already 3 keeps its flag, so clear it by hand.
            if (keep_fd == 3) {
                fcntl(3, F_SETFD, 0);
            } else {
                dup2(keep_fd, 3);
            }
            first_closed = 4;
        }
        // Closing every other inherited descriptor keeps the test's pipes and sockets out of the
        // child, so their other ends can still see EOF.
        close_range(first_closed, ~0U, 0);
        execve(program.c_str(), c_argv.data(), c_env.data());
        // 127 is reached only when execve fails; running() later decodes it like any other exit
        // code.
        _exit(127);
    }
    close(null_fd);
    close(log_fd);
    // Both sides call setpgid so the group exists whichever process runs first; otherwise a
    // kill(-pid) made right after start could fail.
    setpgid(pid, pid);  // also from here, so kill(-pid) works at once
    pid_ = pid;
    // Clears any status left from an earlier run, so running() polls the new pid.
    status_.reset();
    return true;
}

// Reaps without blocking. Once the child is reaped, its decoded status is cached in status_ and
// later calls return false without calling waitpid. A waitpid error (r < 0) also counts as not
// running, with status_ left empty.
bool Child::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = decode_status(status);
        return false;
    }
    return r == 0;
}

// Polls every 5 ms. It returns nullopt if the child is still running at the deadline, and
// otherwise the cached status, which is empty if waitpid had failed.
std::optional<int> Child::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return status_;
}

// Escalates in steps: SIGTERM to the whole group, then grace time to exit, then SIGKILL and up to
// 5 s more for the leader to go.
void Child::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    if (running()) {
        kill(-pid_, SIGTERM);
        if (!wait_exit(grace)) {
            kill(-pid_, SIGKILL);
            wait_exit(5s);
        }
    }
    // Anything left in its group (a grandchild that outlived it).
    kill(-pid_, SIGKILL);
    // Setting pid_ to -1 makes later stop() calls, the destructor's included, return at once;
    // status_ is kept.
    pid_ = -1;
}

// Runs a short command found on PATH, with stdout and stderr merged into result.output. status
// gets the decoded exit code, or -1 if the output was still open at the deadline or the child had
// to be killed. If the pipe or the spawn fails, the default-constructed result is returned.
CommandResult run_command(const std::vector<std::string>& argv, const Env& env,
                          std::chrono::milliseconds timeout) {
    CommandResult result;
    int fds[2];
    // O_CLOEXEC keeps the pipe out of the child except where it is dup2'd onto stdout and stderr,
    // so the read end sees EOF once the child and its descendants close their copies.
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    std::vector<std::string> args = argv;
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> c_argv = c_strings(args);
    std::vector<char*> c_env = c_strings(env_strings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // Closes everything above stderr in the child, including the child's copies of both pipe ends.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 together with POSIX_SPAWN_SETPGROUP puts the child in a new group named by its own
    // pid, so the timeout kill(-pid) also reaches anything it forked.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, c_argv[0], &actions, &attributes, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop its write end, or the read loop would never see EOF.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return result;
    }
    const auto deadline = Clock::now() + timeout;
    bool open = true;
    while (open && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The poll timeout is the time left, but at least 1 ms, because a negative value would
        // make poll wait indefinitely.
        if (poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) > 0) {
            char buffer[4096];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                open = false;
            }
        }
    }
    close(fds[0]);
    int status = 0;
    // Closed output does not prove the child has exited, so the harness waits for it up to the
    // same deadline, polling every 2 ms.
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // Output still open at the deadline counts as a timeout (-1), even if the child exited
            // in the meantime.
            result.status = open ? -1 : decode_status(status);
            if (open) result.status = -1;
            break;
        }
        // On a waitpid error, result.status keeps its default value.
        if (r < 0) break;
        // At the deadline the whole group is killed and the leader is reaped with a blocking wait,
        // so no zombie is left behind.
        if (Clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.status = -1;
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    return result;
}

// ------------------------------------------------------------------ files

std::string read_file(const fs::path& path) {
    // A missing or unreadable file gives an empty string rather than an error, which the polling
    // loops below rely on.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& content) {
    // Truncates the file; write failures are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Writes a settings file with timing already calibrated at zero bias and multiplayer pointed at
// the local hall port. The nickname is inserted unescaped, so it must hold no quote or backslash
// for the file to stay valid JSON.
void write_hall_settings(const fs::path& app_dir, int port, const std::string& nickname) {
    std::string text = "{\n  \"timing_bias\": 0.0,\n  \"timing_calibrated\": true,\n";
    if (!nickname.empty()) text += "  \"nickname\": \"" + nickname + "\",\n";
    text += "  \"mp_host\": \"127.0.0.1\",\n  \"mp_port\": " + std::to_string(port) + "\n}";
    write_file(app_dir / "settings.json", text);
}

fs::path install_dir(const fs::path& prefix) { return prefix / ECOPISTA_E2E_INSTALL_DIR; }

// Fills prefix with an installed tree, either copied from ECOPISTA_E2E_INSTALLED or produced by
// cmake --install. On return *log, if given, holds the copy error or the install's output.
bool install_build(const fs::path& prefix, std::string* log) {
    // ECOPISTA_E2E_INSTALLED names a tree an earlier `cmake --install` laid
    // out (another commit's game, say, for figures measured side by side with
    // this build's): it is copied in place of this build's install.
    const std::string installed = getenv_or("ECOPISTA_E2E_INSTALLED", "");
    if (!installed.empty()) {
        std::error_code ec;
        fs::copy(installed, prefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        // On success the log is set to empty.
        if (log) *log = ec ? "cannot copy " + installed + ": " + ec.message() : "";
        return !ec;
    }
    // Tests run side by side; `cmake --install` rewrites install_manifest.txt
    // in the build tree, so one install at a time.
    const int lock = open(ECOPISTA_E2E_BUILD_DIR "/e2e-install.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock blocks until other test processes release the lock. If the lock file cannot be opened,
    // the install runs unlocked.
    if (lock >= 0) flock(lock, LOCK_EX);
    const CommandResult r = run_command(
        {ECOPISTA_E2E_CMAKE, "--install", ECOPISTA_E2E_BUILD_DIR, "--prefix", prefix.string()},
        {{"PATH", getenv_or("PATH", "/usr/bin:/bin")}}, 60s);
    // Closing the only descriptor of this open file releases the flock.
    if (lock >= 0) close(lock);  // releases the lock
    if (log) *log = r.output;
    return r.status == 0;
}

int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = -1;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// ------------------------------------------------------------------ XServer

bool XServer::start(const fs::path& log) {
    // This pipe receives Xvfb's -displayfd report; its write end becomes the child's fd 3 through
    // keep_fd.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Xvfb picks a free display number itself and writes it to fd 3.
    const bool started = process_.start(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
        {{"PATH", getenv_or("PATH", "/usr/bin:/bin")}}, log, fds[1]);
    // The parent drops its write end so that a dying Xvfb produces EOF instead of a wait until the
    // deadline.
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return false;
    }
    std::string number;
    const auto deadline = Clock::now() + 15s;
    // Reads one byte at a time up to the newline, for at most 15 s. It stops early on EOF, a read
    // error or Xvfb exiting. A report of "1\n" makes display_ ":1".
    while (Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char c = 0;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) break;
            if (c == '\n') break;
            number.push_back(c);
        }
        if (!process_.running()) break;
    }
    close(fds[0]);
    // Only a non-empty, all-digit number is accepted; otherwise Xvfb is stopped so no server is
    // left running.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        process_.stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

// ------------------------------------------------------------------ GameSession

GameSession::GameSession() {
    std::string pattern = (fs::temp_directory_path() / "ecopista-e2e-XXXXXX").string();
    // mkdtemp replaces the six X's in place. If it fails, root_ stays empty and prepare() reports
    // that.
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
}

// Stops the game and hall server before the speech daemon and X server they use. Any non-empty
// ECOPISTA_E2E_KEEP leaves the temporary tree in place for inspection.
GameSession::~GameSession() {
    game_.stop();
    hall_.stop();
    speechd_.reset();
    x_.stop();
    std::error_code ignored;
    if (!root_.empty() && getenv_or("ECOPISTA_E2E_KEEP", "").empty()) fs::remove_all(root_, ignored);
}

bool GameSession::prepare(double speak_seconds) { return prepare(SpeechdVoice::fixed(speak_seconds)); }

// Runs in order: install, X server, speech daemon. The first failure sets why_ and returns;
// whatever already started is stopped by the destructor.
bool GameSession::prepare(const SpeechdVoice& voice) {
    if (root_.empty()) {
        why_ = "no temporary directory";
        return false;
    }
    std::string log;
    if (!install_build(root_ / "prefix", &log)) {
        why_ = "cmake --install failed: " + tail(log, 2000);
        return false;
    }
    if (!x_.start(root_ / "xvfb.log")) {
        why_ = "Xvfb did not start: " + tail(read_file(root_ / "xvfb.log"), 2000);
        return false;
    }
    if (!SpeechdHarness::available()) {
        why_ = "speech-dispatcher is not installed";
        return false;
    }
    speechd_ = std::make_unique<SpeechdHarness>(voice);
    if (!speechd_->start()) {
        why_ = "the private speech-dispatcher did not start";
        return false;
    }
    return true;
}

// Isolates the game: HOME and XDG_RUNTIME_DIR point inside root_, DISPLAY names the private
// server, and SDL writes its audio to a file that audio_bytes and audio_has_sound_after read. The
// speech daemon's client variables are appended last, and only once prepare() has created it.
Env GameSession::game_environment() const {
    Env env{
        {"PATH", getenv_or("PATH", "/usr/bin:/bin")},
        {"HOME", (root_ / "home").string()},
        {"LANG", "C.UTF-8"},
        {"DISPLAY", x_.display()},
        {"GDK_BACKEND", "x11"},
        // No accessibility bus in the test: without this GTK may wait for it.
        {"NO_AT_BRIDGE", "1"},
        {"XDG_RUNTIME_DIR", (root_ / "run").string()},
        {"SDL_AUDIODRIVER", "disk"},
        {"SDL_DISKAUDIOFILE", audio_file().string()},
    };
    if (speechd_) {
        for (const auto& pair : speechd_->client_environment()) env.push_back(pair);
    }
    return env;
}

// Each entry in changes replaces the same-named variable from game_environment() or is appended.
// For example, {"LANG", "de_DE.UTF-8"} replaces the C.UTF-8 entry.
bool GameSession::launch(const Env& changes) {
    std::error_code ec;
    // Errors are ignored here; a missing directory shows up later as a game failure.
    fs::create_directories(root_ / "home", ec);
    fs::create_directories(root_ / "run", ec);
    // XDG_RUNTIME_DIR must be accessible to its owner only, hence mode 0700.
    fs::permissions(root_ / "run", fs::perms::owner_all, ec);
    const fs::path exe = app_dir() / "ecopista";
    if (!fs::exists(exe)) {
        why_ = "the install has no ecopista executable at " + exe.string();
        return false;
    }
    Env env = game_environment();
    for (const auto& change : changes) {
        const auto same =
            std::find_if(env.begin(), env.end(), [&](const auto& pair) { return pair.first == change.first; });
        if (same != env.end()) {
            same->second = change.second;
        } else {
            env.push_back(change);
        }
    }
    if (!game_.start({exe.string()}, env, root_ / "game.log")) {
        why_ = "the game did not start";
        return false;
    }
    return true;
}

// xdotool --sync waits, up to timeout, for a visible window whose title matches the anchored
// pattern, so only the exact title "Ecopista" matches. The first id it prints is used.
bool GameSession::attach_window(std::chrono::milliseconds timeout) {
    const Env env{{"PATH", getenv_or("PATH", "/usr/bin:/bin")}, {"DISPLAY", x_.display()}};
    const CommandResult found =
        run_command({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Ecopista$"}, env, timeout);
    std::istringstream ids(found.output);
    std::string id;
    ids >> id;
    if (found.status != 0 || id.empty()) {
        why_ = "no window named Ecopista appeared: " + found.output;
        return false;
    }
    window_ = id;
    // Focus matters because key() sends XTEST events, and those reach the focused window.
    const CommandResult focused = run_command({"xdotool", "windowfocus", "--sync", window_}, env, 10s);
    if (focused.status != 0) {
        why_ = "the window could not be focused: " + focused.output;
        return false;
    }
    return true;
}

bool GameSession::key(const std::string& name) {
    // Fails until attach_window has succeeded. The key is recorded with the speech harness before
    // it is sent, so the record precedes any speech the key causes.
    if (window_.empty()) return false;
    const Env env{{"PATH", getenv_or("PATH", "/usr/bin:/bin")}, {"DISPLAY", x_.display()}};
    if (speechd_) speechd_->note_key(name);
    // Through XTEST to the focused window, as a keyboard would: press, a
    // short hold, release.
    const CommandResult r = run_command({"xdotool", "key", "--delay", "30", name}, env, 10s);
    return r.status == 0;
}

// Stops at the first key that fails. gap follows every key, including the last.
bool GameSession::keys(const std::vector<std::string>& names, std::chrono::milliseconds gap) {
    for (const auto& name : names) {
        if (!key(name)) return false;
        std::this_thread::sleep_for(gap);
    }
    return true;
}

// These accessors return empty until prepare() has created the speech harness.
std::vector<std::string> GameSession::spoken() const {
    return speechd_ ? speechd_->spoken() : std::vector<std::string>{};
}

std::vector<std::string> GameSession::rates() const {
    return speechd_ ? speechd_->rates() : std::vector<std::string>{};
}

std::vector<SpokenMessage> GameSession::messages() const {
    return speechd_ ? speechd_->messages() : std::vector<SpokenMessage>{};
}

std::vector<CutMessage> GameSession::cut() const {
    return speechd_ ? speechd_->cut() : std::vector<CutMessage>{};
}

std::vector<CutMessage> GameSession::cut_by_game() const {
    return speechd_ ? speechd_->cut_by_program() : std::vector<CutMessage>{};
}

// Returns the index of the first spoken line at or after from that contains text, so a caller can
// pass index + 1 to wait for the next occurrence. Polls every 10 ms and gives up at the deadline
// or as soon as the game is no longer running.
std::optional<std::size_t> GameSession::wait_spoken(const std::string& text, std::size_t from,
                                                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto lines = spoken();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) return i;
        }
        if (Clock::now() >= deadline || !game_.running()) {
            // One last look: the line may have landed as the game exited.
            const auto last = spoken();
            for (std::size_t i = from; i < last.size(); ++i) {
                if (last[i].find(text) != std::string::npos) return i;
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(10ms);
    }
}

std::uintmax_t GameSession::audio_bytes() const {
    std::error_code ec;
    const auto size = fs::file_size(audio_file(), ec);
    // Returns 0 while the audio file does not exist yet.
    return ec ? 0 : size;
}

// Reads the audio file as 16-bit native-order samples and reports whether any nonzero sample lies
// in the byte range [from, until). from is first rounded down to a multiple of 4 bytes, so from 10
// becomes 8.
bool GameSession::audio_has_sound_after(std::uintmax_t from, std::uintmax_t until) const {
    std::ifstream in(audio_file(), std::ios::binary);
    from &= ~std::uintmax_t{3};
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<char> buffer(1 << 16);
    std::uintmax_t position = from;
    while (position < until &&
           (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)) {
        const auto n = static_cast<std::uintmax_t>(in.gcount());
        // Checks byte pairs within this chunk that start before until; an odd trailing byte in a
        // chunk is skipped.
        for (std::uintmax_t i = 0; i + 1 < n && position + i < until; i += 2) {
            std::int16_t sample = 0;
            std::memcpy(&sample, buffer.data() + i, 2);
            if (sample != 0) return true;
        }
        position += n;
    }
    return false;
}

// Starts the hall server with both ports left to the OS, then parses the real ports from its log.
// It polls every 20 ms for up to 10 s, for as long as the server runs.
bool GameSession::start_hall_server(int halls) {
    const fs::path exe = app_dir() / "ecopista-hall";
    if (!fs::exists(exe)) {
        why_ = "the install has no ecopista-hall at " + exe.string();
        return false;
    }
    // Port 0 lets the server pick a free port; it names it in its log.
    if (!hall_.start({exe.string(), "--host", "127.0.0.1", "--port", "0", "--ws-port", "0", "--halls",
                      std::to_string(halls)},
                     {{"PATH", getenv_or("PATH", "/usr/bin:/bin")}}, root_ / "hall.log")) {
        why_ = "the hall server did not start";
        return false;
    }
    const std::regex listening(R"(listening on [^\s:]+:(\d+))");
    const std::regex web(R"(websocket and web edition on [^\s:]+:(\d+))");
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && hall_.running()) {
        std::smatch match, web_match;
        const std::string log = read_file(root_ / "hall.log");
        if (std::regex_search(log, match, listening) && std::regex_search(log, web_match, web)) {
            hall_port_ = std::stoi(match[1].str());
            web_port_ = std::stoi(web_match[1].str());
            // A parsed port of 0 counts as not ready yet, and polling continues.
            if (hall_port_ > 0 && web_port_ > 0) return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    why_ = "the hall server did not report its ports: " + hall_log();
    return false;
}

std::string GameSession::hall_log() const { return read_file(root_ / "hall.log"); }

// Collects why_, the spoken lines, the cut messages, tails of both logs and the audio size into
// one failure report.
std::string GameSession::diagnostics() const {
    std::ostringstream out;
    out << "why: " << why_ << "\nspoken:\n";
    for (const auto& line : spoken()) out << "  | " << line << "\n";
    for (const auto& c : cut()) {
        // Indexed by the cause's integer value, so the cause's values must run from 0 in this
        // order.
        static const char* const causes[] = {" by a key", " by a key or the game", " by the game"};
        out << "cut" << causes[static_cast<int>(c.cause)] << ": \"" << c.text << "\" by \"" << c.cut_by
            << "\"\n";
    }
    out << "game log: " << tail(read_file(root_ / "game.log"), 3000) << "\n";
    out << "hall log: " << tail(hall_log(), 2000) << "\n";
    out << "audio bytes: " << audio_bytes() << "\n";
    return out.str();
}

// ------------------------------------------------------------ browser player

WebEdition find_web_edition(const fs::path& app_dir) {
    // why stays empty only when the built site and puppeteer-core are both present; otherwise it
    // names the missing piece.
    WebEdition web;
    web.site = app_dir / "web";
    // The driver script and its node modules come from the source tree, not from the install.
    web.tests = fs::path(ECOPISTA_E2E_SOURCE_DIR) / "web" / "tests";
    if (!fs::exists(web.site / "index.html") || !fs::exists(web.site / "ecopista.wasm")) {
        web.why = "the install has no web edition at " + web.site.string() +
                  " (scripts/check-browser.sh --prepare builds it before the install)";
    } else if (!fs::exists(web.tests / "node_modules" / "puppeteer-core")) {
        web.why = "no puppeteer-core in " + web.tests.string() +
                  "/node_modules (scripts/check-browser.sh --prepare installs it)";
    }
    return web;
}

BrowserPlayer::~BrowserPlayer() {
    // Sends the driver "quit" and closes the socket so it sees EOF, then gives it 5 s to exit
    // before stop() ends whatever remains.
    if (commands_ >= 0) {
        send("quit");
        close(commands_);
        node_.wait_exit(5s);
    }
    node_.stop();
}

bool BrowserPlayer::start(const WebEdition& web, const std::string& url, const std::string& settings,
                          const fs::path& dir) {
    dir_ = dir;
    fs::create_directories(dir);
    // A socket rather than a pipe, so that a write to a driver that went
    // away fails (MSG_NOSIGNAL) instead of raising SIGPIPE in the test.
    int pipe_fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_fds) != 0) return false;
    Env env = {{"PATH", getenv_or("PATH", "/usr/bin:/bin")},
               {"HOME", dir.string()},
               {"CHROMIUM", getenv_or("CHROMIUM", "/usr/bin/chromium")}};
    // The driver's stdin is the far end of the socket, so each send() line arrives on its standard
    // input. Its HOME, log and output files all go in dir.
    const bool started = node_.start(
        {"node", (web.tests / "support" / "remote-player.mjs").string(), url, dir.string(), settings}, env,
        dir / "browser.log", -1, pipe_fds[0]);
    close(pipe_fds[0]);
    // commands_ is set even when the start failed; writes to it then fail because no peer holds
    // the other end.
    commands_ = pipe_fds[1];
    return started;
}

// Succeeds only if the whole line went out in one send. With MSG_NOSIGNAL, a departed peer gives
// an error instead of SIGPIPE.
bool BrowserPlayer::send(const std::string& line) {
    if (commands_ < 0) return false;
    const std::string text = line + "\n";
    return ::send(commands_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool BrowserPlayer::press(const std::string& code, int times, std::chrono::milliseconds gap) {
    // The line format is "press <code> <times> <gap ms>", for example "press KeyA 3 50".
    return send("press " + code + " " + std::to_string(times) + " " + std::to_string(gap.count()));
}

// Returns the lines the driver has written to said.txt so far, or nothing while the file does not
// exist.
std::vector<std::string> BrowserPlayer::said() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir_ / "said.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::optional<std::size_t> BrowserPlayer::wait_said(const std::string& text, std::size_t from,
                                                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Liveness is sampled before the file is read, so lines written just before the driver
        // exited are still found on the last pass.
        const bool alive = node_.running();
        const auto lines = said();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) return i;
        }
        if (Clock::now() >= deadline || !alive) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Removes any stale <what>.json first, so a file that appears afterwards is the answer to this
// request. Polls every 20 ms until it appears, the driver exits or timeout passes, and returns
// empty otherwise.
std::string BrowserPlayer::dump(const std::string& what, std::chrono::milliseconds timeout) {
    const fs::path file = dir_ / (what + ".json");
    std::error_code ec;
    fs::remove(file, ec);
    if (!send("dump " + what)) return {};
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && node_.running()) {
        if (fs::exists(file)) return read_file(file);
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

std::string BrowserPlayer::diagnostics() const {
    std::ostringstream out;
    out << "browser player said:\n";
    for (const auto& line : said()) out << "  | " << line << "\n";
    std::string log = read_file(dir_ / "browser.log");
    // Keeps only the log's last 4000 characters, without the "..." marker that tail() adds.
    if (log.size() > 4000) log = log.substr(log.size() - 4000);
    out << "browser log:\n" << log;
    return out.str();
}

}  // namespace e2e
