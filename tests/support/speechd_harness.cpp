#include "support/speechd_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr auto START_TIMEOUT = std::chrono::seconds(10);
constexpr auto TERM_TIMEOUT = std::chrono::milliseconds(500);
constexpr auto KILL_TIMEOUT = std::chrono::seconds(5);

// Every process below pid, found through /proc (parent of each process).
std::vector<pid_t> descendants_of(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, ppid)
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid) parent_of.emplace_back(static_cast<pid_t>(std::stol(name)), ppid);
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& [pid, ppid] : parent_of) {
            if (ppid == found[i]) found.push_back(pid);
        }
    }
    found.erase(found.begin());
    return found;
}

bool accepts_connections(const std::string& socket_path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Waits for pid without blocking past the deadline; true once it is reaped.
bool reap_within(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

SpeechdVoice SpeechdVoice::timed() { return {0.0, ECOPISTA_SPEECH_SECONDS_TOOL}; }

SpeechdVoice SpeechdVoice::espeak() { return {0.0, ECOPISTA_ESPEAK_SECONDS_SCRIPT}; }

SpeechdHarness::SpeechdHarness(double speak_seconds) : SpeechdHarness(SpeechdVoice::fixed(speak_seconds)) {}

SpeechdHarness::SpeechdHarness(SpeechdVoice voice) : voice_(std::move(voice)) {
    // Short and plain: the socket path must fit sun_path (108 bytes) and the
    // directory is spliced into the module's shell command.
    std::string pattern = "/tmp/ecopista-speechd-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir_ = pattern;
}

SpeechdHarness::~SpeechdHarness() {
    stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

bool SpeechdHarness::available() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string entry;
    while (std::getline(dirs, entry, ':')) {
        if (!entry.empty() && access((entry + "/speech-dispatcher").c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool SpeechdHarness::start() {
    if (running()) return true;

    std::ostringstream seconds;
    seconds << voice_.seconds;
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "SPEECHD_TEST_", 13) != 0) env_strings.emplace_back(*e);
    }
    env_strings.push_back("SPEECHD_TEST_SPEAK_SECONDS=" + seconds.str());
    if (!voice_.duration_command.empty()) {
        env_strings.push_back("SPEECHD_TEST_DURATION_CMD=" + voice_.duration_command);
    }
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string bash = "/bin/bash";
    std::string script = ECOPISTA_START_SPEECHD_SCRIPT;
    std::string foreground = "--foreground";
    std::vector<char*> argv = {bash.data(), script.data(), foreground.data(), dir_.data(), nullptr};

    // The script execs the daemon, so the child is the daemon itself. It
    // starts with no signal blocked and default handlers, whatever the test
    // process set up; its output goes to a log beside the daemon's own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_ + "/harness.log";
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Nothing else of the test process: an inherited pipe end would keep,
    // for instance, libspeechd's autospawn waiting for EOF until the daemon
    // exits.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, bash.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return false;
    pid_ = pid;

    const std::string socket_path = dir_ + "/speechd.sock";
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts_connections(socket_path)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

void SpeechdHarness::stop() {
    if (!running()) return;
    // SIGTERM lets the daemon stop its output module, which kills the
    // running command. speech-dispatcher 0.11.4 sometimes hangs for good
    // closing a module that is mid-message; then the daemon and everything
    // under it (the module, and the command in its own process group, which
    // would otherwise still write a finished line) are killed outright.
    const std::vector<pid_t> descendants = descendants_of(pid_);
    kill(pid_, SIGTERM);
    if (!reap_within(pid_, TERM_TIMEOUT)) {
        for (pid_t p : descendants_of(pid_)) kill(p, SIGKILL);
        kill(pid_, SIGKILL);
        reap_within(pid_, KILL_TIMEOUT);
    }
    // Whatever the daemon left behind (a command it failed to kill).
    for (pid_t p : descendants) kill(p, SIGKILL);
    pid_ = -1;
}

std::string SpeechdHarness::address() const { return "unix_socket:" + dir_ + "/speechd.sock"; }

std::vector<std::pair<std::string, std::string>> SpeechdHarness::client_environment() const {
    return {{"SPEECHD_ADDRESS", address()}, {"SPEECHD_CMD", "/bin/false"}};
}

void SpeechdHarness::apply_client_environment() const {
    for (const auto& [name, value] : client_environment()) setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> SpeechdHarness::spoken() const { return read_lines("spoken.txt"); }

std::vector<std::string> SpeechdHarness::finished() const { return read_lines("finished.txt"); }

std::vector<std::string> SpeechdHarness::rates() const { return read_lines("rates.txt"); }

namespace {

// "<seconds>.<nanoseconds>" of the real-time clock, as date +%s.%N writes it.
std::string unix_time_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(now.tv_sec), now.tv_nsec);
    return text;
}

struct Event {
    double time = 0.0;
    std::string id;
    std::string kind;
    std::string text;
};

// "<time> <id> <kind>[ <text>]"; false for a line of another shape.
bool parse_event(const std::string& line, Event& event) {
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) return false;
    const auto third = line.find(' ', second + 1);
    try {
        event.time = std::stod(line.substr(0, first));
    } catch (const std::exception&) {
        return false;
    }
    event.id = line.substr(first + 1, second - first - 1);
    event.kind = line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    event.text = third == std::string::npos ? std::string() : line.substr(third + 1);
    return true;
}

}  // namespace

std::vector<SpokenMessage> SpeechdHarness::messages() const {
    std::vector<SpokenMessage> out;
    // The message each saying process began; a process says one message.
    std::vector<std::pair<std::string, std::size_t>> open;
    for (const auto& line : read_lines("events.txt")) {
        Event event;
        if (!parse_event(line, event)) continue;
        if (event.kind == "start") {
            std::erase_if(open, [&](const auto& o) { return o.first == event.id; });
            open.emplace_back(event.id, out.size());
            out.push_back({event.text, event.time, std::nullopt});
        } else if (event.kind == "end") {
            const auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) { return o.first == event.id; });
            if (it == open.end()) continue;
            out[it->second].ended = event.time;
            open.erase(it);
        }
    }
    return out;
}

void SpeechdHarness::note_key(const std::string& name) const {
    const std::string line = unix_time_now() + " 0 key " + name + "\n";
    const int fd = open((dir_ + "/events.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write, so the line never interleaves with the voice's own.
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
}

std::vector<CutMessage> SpeechdHarness::cut() const {
    std::vector<double> keys;
    for (const auto& line : read_lines("events.txt")) {
        Event event;
        if (parse_event(line, event) && event.kind == "key") keys.push_back(event.time);
    }
    std::sort(keys.begin(), keys.end());
    const std::vector<SpokenMessage> said = messages();
    // Each key's answer: the first message begun after it that no earlier
    // key has claimed (keys sent in quick succession are answered in order,
    // each answer possibly after the next key was sent), within RESPONSE_S.
    std::vector<std::optional<double>> answered_key(said.size());
    std::size_t from = 0;
    for (const double k : keys) {
        while (from < said.size() && (said[from].started < k || answered_key[from])) ++from;
        if (from < said.size() && said[from].started - k <= RESPONSE_S) answered_key[from] = k;
    }
    std::vector<CutMessage> out;
    for (std::size_t i = 0; i + 1 < said.size(); ++i) {
        if (said[i].ended) continue;
        CutCause cause = CutCause::program;
        if (answered_key[i + 1]) {
            cause = CutCause::key;
        } else if (answered_key[i] && said[i].started - *answered_key[i] <= KEY_LAG_S) {
            cause = CutCause::unclear;
        }
        out.push_back({said[i].text, said[i + 1].text, cause});
    }
    return out;
}

std::vector<CutMessage> SpeechdHarness::cut_by_program() const {
    std::vector<CutMessage> out = cut();
    std::erase_if(out, [](const CutMessage& c) { return c.cause != CutCause::program; });
    return out;
}

std::vector<std::string> SpeechdHarness::read_lines(const char* name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only whole lines: the module may be halfway through appending one.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(content.substr(start, end - start));
    }
    return lines;
}

bool SpeechdHarness::wait_until(const std::function<bool()>& condition,
                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
