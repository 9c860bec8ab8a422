// Measures the installed game as a player meets it and prints the figures; it
// judges nothing. Each run installs the current build into a fresh prefix and
// uses the end-to-end harness (private Xvfb, private speech-dispatcher, SDL's
// disk audio driver).
//
//   e2e_figures [--starts N] [--presses N] [--idle-seconds S] [--quits N]
//
// A count of 0 leaves its section out (--presses 0 also the CPU and memory).
// With ECOPISTA_E2E_INSTALLED=<prefix> it measures the game that an earlier
// `cmake --install` laid out there instead (another commit's, side by side).
//
// 1. Start-up: from spawning the game (never calibrated, so the boot speaks
//    the calibration's introduction) to its first line in the speech capture.
//    The capture line is written by the speech module's shell command, so the
//    same path is timed with spd-say as the harness's own floor.
//    The voice path alone is timed from key H (which speaks at once) to its
//    capture line, so it can be taken off the start-up figure.
// 2. Key to sound: in the calibration, Space (sent through XTEST) starts an
//    attempt whose first tick is played at once, into an output that was
//    silent since the last tick ended. The first non-zero sample after the
//    press is located in the captured stream; its time is taken from a thread
//    that watches the capture file grow. SDL's disk driver writes each
//    512-frame buffer right after mixing it, then sleeps 11 ms; the file is
//    written through stdio with a 4096-byte buffer, so a buffer shows up in
//    the file one or two buffers after it was mixed. Both the time the sample
//    appeared in the file and the corrected time its buffer was handed to
//    the driver are reported.
// 3. CPU and memory: the game's user + system time over a quiet stretch in the
//    menu (menu music playing) and in `idle` of a game (ambience and beacon),
//    and its resident memory (VmRSS, VmHWM) at the end.
// 4. Quitting: from the menu's Salir (the Enter press) or from SIGTERM to the
//    game's exit as its parent sees it (polled every 5 ms): in the menu, in
//    the hall (where the goodbye must still reach the server), and with a
//    voice that takes the connection and never answers, both once the game
//    has waited on it past the 5 s reply limit and soon after the window
//    shows, still within it.

#include <X11/keysym.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_e2e_harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::Clock;
using e2e::GameSession;
using e2e::KeyTapper;

constexpr double kFrameBytes = 4.0;                // 16-bit stereo
constexpr std::uintmax_t kBufferBytes = 512 * 4;  // one mixer buffer

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Stats {
    double median = 0, worst = 0, best = 0;
    std::size_t n = 0;
};

Stats stats_of(std::vector<double> values) {
    Stats s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.n = values.size();
    s.median = values.size() % 2 ? values[values.size() / 2]
                                 : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    s.worst = values.back();
    s.best = values.front();
    return s;
}

void print_stats(const char* what, const Stats& s) {
    std::printf("%-58s n=%-3zu median %7.1f ms  best %7.1f ms  worst %7.1f ms\n", what, s.n, s.median, s.best,
                s.worst);
}

// Polls the capture file's size and remembers every change with its time.
class GrowthWatcher {
public:
    explicit GrowthWatcher(std::filesystem::path file) : file_(std::move(file)) {
        thread_ = std::thread([this] { run(); });
    }
    ~GrowthWatcher() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::pair<Clock::time_point, std::uintmax_t>> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::uintmax_t size() {
        std::lock_guard lock(mutex_);
        return records_.empty() ? 0 : records_.back().second;
    }

private:
    void run() {
        std::uintmax_t last = 0;
        while (!stop_) {
            struct stat st {};
            if (::stat(file_.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) != last) {
                last = static_cast<std::uintmax_t>(st.st_size);
                std::lock_guard lock(mutex_);
                records_.emplace_back(Clock::now(), last);
            }
            std::this_thread::sleep_for(100us);
        }
    }
    std::filesystem::path file_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::uintmax_t>> records_;
    std::thread thread_;
};

// First non-silent sample at or after byte from, or -1.
long long first_sound(const std::filesystem::path& file, std::uintmax_t from, std::uintmax_t until) {
    std::ifstream in(file, std::ios::binary);
    from &= ~std::uintmax_t{3};
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<char> data(until > from ? until - from : 0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        std::int16_t sample = 0;
        std::memcpy(&sample, data.data() + i, 2);
        if (sample != 0) return static_cast<long long>(from + i);
    }
    return -1;
}

struct ProcTimes {
    double cpu_seconds = 0;
    long rss_kb = 0, hwm_kb = 0;
};

ProcTimes read_proc(pid_t pid) {
    ProcTimes t;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> fields;
        std::string f;
        while (rest >> f) fields.push_back(f);
        // After "pid (comm) ": state is field 3, utime 14, stime 15 (1-based).
        if (fields.size() > 13) {
            const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            t.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
        }
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) t.rss_kb = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) t.hwm_kb = std::stol(line.substr(6));
    }
    return t;
}

double cpu_percent_over(pid_t pid, std::chrono::seconds span) {
    const ProcTimes a = read_proc(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    const ProcTimes b = read_proc(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return 100.0 * (b.cpu_seconds - a.cpu_seconds) / wall;
}

bool wait_lines(GameSession& s, std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (s.spoken_count() >= count) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

void measure_startup(int runs) {
    std::vector<double> first_speech, floor, audio_open;
    for (int i = 0; i < runs; ++i) {
        GameSession s;
        if (!s.prepare(0.05)) {
            std::cerr << "start-up: " << s.why() << "\n";
            return;
        }
        // The harness floor: a client's text to the capture line.
        const auto f0 = Clock::now();
        auto env = s.game_environment();
        e2e::run_command({"spd-say", "-w", "prueba"}, env, 10s);
        if (wait_lines(s, 1, 10s)) floor.push_back(ms_between(f0, Clock::now()));
        const std::size_t before = s.spoken_count();

        const auto t0 = Clock::now();
        if (!s.launch()) {
            std::cerr << "start-up: " << s.why() << "\n";
            return;
        }
        // SDL's disk driver creates the capture file when the audio output
        // opens, before the sounds are decoded and the window is built.
        bool opened = false;
        const auto deadline = t0 + 20s;
        while (Clock::now() < deadline) {
            if (!opened && std::filesystem::exists(s.audio_file())) {
                opened = true;
                audio_open.push_back(ms_between(t0, Clock::now()));
            }
            if (s.spoken_count() > before) {
                first_speech.push_back(ms_between(t0, Clock::now()));
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    print_stats("start: spawn to first spoken line (calibration intro)", stats_of(first_speech));
    print_stats("  of which spawn to audio output opened", stats_of(audio_open));
    print_stats("  harness floor: spd-say spawn to its capture line", stats_of(floor));
}

void measure_latency_and_load(int presses, int idle_seconds) {
    GameSession s;
    if (!s.prepare(0.05) || !s.launch() || !s.attach_window()) {
        std::cerr << "latency: " << s.why() << "\n" << s.diagnostics();
        return;
    }
    GrowthWatcher watcher(s.audio_file());
    std::size_t cursor = 0;
    auto wait_text = [&](const std::string& text) {
        const auto i = s.wait_spoken(text, cursor, 20s);
        if (i) cursor = *i + 1;
        return i.has_value();
    };
    if (!wait_text("vamos a calibrar")) {
        std::cerr << "latency: no calibration\n" << s.diagnostics();
        return;
    }
    std::this_thread::sleep_for(800ms);
    KeyTapper keys(s.display());
    if (!keys.ok()) {
        std::cerr << "latency: cannot open the display\n";
        return;
    }

    // The voice path alone: H speaks the controls at once in the
    // calibration; from the key to the capture line.
    std::vector<double> voice;
    for (int i = 0; i < 10; ++i) {
        const std::size_t before = s.spoken_count();
        const auto pressed = keys.press(XK_h);
        if (wait_lines(s, before + 1, 5s)) voice.push_back(ms_between(pressed, Clock::now()));
        keys.release(XK_h);
        std::this_thread::sleep_for(300ms);
    }
    print_stats("voice path: H to its capture line (key, speech, daemon, module)", stats_of(voice));
    cursor = s.spoken_count();

    std::vector<double> visible, handed;
    int attempt = 0;
    int failures = 0;
    while (static_cast<int>(visible.size()) < presses && failures < 5) {
        // Let the last tick and its tail end, so the stream is silent.
        std::this_thread::sleep_for(350ms);
        const std::uintmax_t size_at_press = watcher.size();
        const auto pressed = keys.press(XK_space);
        std::this_thread::sleep_for(30ms);
        keys.release(XK_space);
        // Wait for well past the answer (about 300 ms of stream) to land.
        std::this_thread::sleep_for(300ms);
        const auto records = watcher.records();
        const long long byte = first_sound(s.audio_file(), size_at_press, watcher.size());
        keys.tap(XK_space);  // the attempt's tap stops the tick
        ++attempt;
        if (byte < 0) {
            ++failures;
            std::cerr << "latency: no sound after press " << attempt << "\n";
        } else {
            // The flush that made the byte visible, and the one before it.
            std::size_t k = 0;
            while (k < records.size() && records[k].second <= static_cast<std::uintmax_t>(byte)) ++k;
            if (k < records.size() && k > 0) {
                const auto t_visible = records[k].first;
                visible.push_back(ms_between(pressed, t_visible));
                // Interval between two flushes is two buffers; the byte's
                // buffer was handed over (2 - j) buffers before the flush,
                // j its place in the flushed chunk (the flush happens at the
                // hand-off of the next buffer, which stays in stdio's buffer).
                std::vector<double> gaps;
                for (std::size_t g = 1; g < records.size(); ++g) {
                    gaps.push_back(ms_between(records[g - 1].first, records[g].first));
                }
                const double buffer_ms = stats_of(gaps).median / 2.0;
                const auto chunk_start = records[k - 1].second;
                const auto j = (static_cast<std::uintmax_t>(byte) - chunk_start) / kBufferBytes;
                const auto in_chunk = (records[k].second - chunk_start) / kBufferBytes;
                const double back = static_cast<double>(in_chunk - j) * buffer_ms;
                handed.push_back(ms_between(pressed, t_visible) - back);
            }
        }
        if (attempt % 5 == 0) {
            // Calibration done: any key for the menu, then the calibrate
            // entry again (it stops the menu music).
            if (!wait_text("Calibración terminada")) break;
            std::this_thread::sleep_for(300ms);
            keys.tap(XK_Return);
            if (!wait_text("Menú principal.")) break;
            for (int d = 0; d < 4; ++d) {
                keys.tap(XK_Down);
                std::this_thread::sleep_for(120ms);
            }
            keys.tap(XK_Return);
            if (!wait_text("vamos a calibrar")) break;
            std::this_thread::sleep_for(400ms);
        } else {
            wait_text("registrado");
        }
    }
    print_stats("key: Space to first tick sample visible in the capture file", stats_of(visible));
    print_stats("key: Space to hand-off of the tick's buffer (estimate)", stats_of(handed));
    {
        const auto records = watcher.records();
        if (records.size() > 2) {
            const double secs = std::chrono::duration<double>(records.back().first - records.front().first).count();
            const double frames = static_cast<double>(records.back().second - records.front().second) / kFrameBytes;
            std::printf("disk driver pacing: %.0f frames per second of wall time (44100 nominal)\n", frames / secs);
        }
    }

    // Back to the menu for the idle figures.
    keys.tap(XK_Escape);
    if (!wait_text("Menú principal.")) {
        std::cerr << "idle: no menu\n" << s.diagnostics();
        return;
    }
    std::this_thread::sleep_for(2s);
    const double menu_cpu = cpu_percent_over(s.game_pid(), std::chrono::seconds(idle_seconds));
    keys.tap(XK_Return);
    if (!wait_text("Cuadro 1 de 10.")) {
        std::cerr << "idle: no game\n" << s.diagnostics();
        return;
    }
    std::this_thread::sleep_for(2s);
    const double game_cpu = cpu_percent_over(s.game_pid(), std::chrono::seconds(idle_seconds));
    const ProcTimes mem = read_proc(s.game_pid());
    std::printf("cpu: idle in the menu (music playing)                      %.2f %% of one core over %d s\n",
                menu_cpu, idle_seconds);
    std::printf("cpu: `idle` in a game (ambience, beacon ringing)           %.2f %% of one core over %d s\n",
                game_cpu, idle_seconds);
    std::printf("memory: resident %.1f MB, peak resident %.1f MB\n", mem.rss_kb / 1024.0, mem.hwm_kb / 1024.0);
}

// A speech-dispatcher socket that takes connections and never answers: the
// handshake a client sends waits in the backlog for good.
class MuteVoice {
public:
    explicit MuteVoice(const std::filesystem::path& dir) : path_(dir / "mute.sock") {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~MuteVoice() {
        if (fd_ >= 0) ::close(fd_);
        std::filesystem::remove(path_);
    }
    bool ok() const { return fd_ >= 0; }
    e2e::Env environment() const { return {{"SPEECHD_ADDRESS", "unix_socket:" + path_.string()}}; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

void measure_quit(int runs) {
    GameSession s;
    if (!s.prepare(0.05) || !s.start_hall_server()) {
        std::cerr << "quit: " << s.why() << "\n";
        return;
    }
    e2e::write_hall_settings(s.app_dir(), s.hall_port());
    std::size_t cursor = 0;
    auto wait_text = [&](const std::string& text) {
        const auto i = s.wait_spoken(text, cursor, 30s);
        if (i) cursor = *i + 1;
        return i.has_value();
    };
    // Launches the game into the menu with its input gate open.
    auto to_menu = [&] {
        if (!s.launch() || !s.attach_window() || !wait_text("Menú principal.")) return false;
        std::this_thread::sleep_for(1200ms);
        return true;
    };
    // Time from `since` to the game's exit; nothing if it did not end.
    auto exit_after = [&](Clock::time_point since, std::vector<double>& into) {
        if (!s.wait_game_exit(20s)) {
            std::cerr << "quit: the game did not end\n" << s.diagnostics();
            return false;
        }
        into.push_back(ms_between(since, Clock::now()));
        return true;
    };
    auto byes = [&] {
        const std::string log = s.hall_log();
        std::size_t n = 0;
        for (std::size_t at = log.find(": bye"); at != std::string::npos; at = log.find(": bye", at + 1)) ++n;
        return n;
    };

    std::vector<double> salir, menu, hall, mute_past, mute_within;
    for (int i = 0; i < runs; ++i) {
        if (!to_menu()) break;
        {
            KeyTapper keys(s.display());
            keys.tap(XK_Up);
            if (!wait_text("Salir")) break;
            std::this_thread::sleep_for(300ms);
            const bool ended = exit_after(keys.press(XK_Return), salir);
            keys.release(XK_Return);
            if (!ended) break;
        }

        if (!to_menu()) break;
        kill(s.game_pid(), SIGTERM);
        if (!exit_after(Clock::now(), menu)) break;

        if (!to_menu()) break;
        {
            KeyTapper keys(s.display());
            keys.tap(XK_Down);
            std::this_thread::sleep_for(150ms);
            keys.tap(XK_Down);
            if (!wait_text("Partida multijugador")) break;
            keys.tap(XK_Return);
            if (!wait_text("Entraste al salón multijugador.")) break;
        }
        std::this_thread::sleep_for(1s);
        const auto sent = Clock::now();
        kill(s.game_pid(), SIGTERM);
        if (!exit_after(sent, hall)) break;

        for (const bool past_limit : {true, false}) {
            MuteVoice mute(s.root());
            if (!mute.ok()) {
                std::cerr << "quit: no socket for the mute voice\n";
                return;
            }
            const auto launched = Clock::now();
            if (!s.launch(mute.environment()) || !s.attach_window()) {
                std::cerr << "quit: " << s.why() << "\n";
                return;
            }
            std::this_thread::sleep_until(past_limit ? launched + 7s : Clock::now() + 1500ms);
            const auto term = Clock::now();
            kill(s.game_pid(), SIGTERM);
            if (!exit_after(term, past_limit ? mute_past : mute_within)) break;
        }
    }
    // The goodbye leaves after the signal; the server logs it a moment later.
    std::this_thread::sleep_for(500ms);
    print_stats("quit: menu's Salir (Enter press) to exit", stats_of(salir));
    print_stats("quit: SIGTERM in the menu to exit", stats_of(menu));
    print_stats("quit: SIGTERM in the hall to exit", stats_of(hall));
    std::printf("  goodbyes the hall server logged: %zu of %zu visits\n", byes(), hall.size());
    print_stats("quit: SIGTERM to exit, mute voice, 7 s after launch", stats_of(mute_past));
    print_stats("quit: SIGTERM to exit, mute voice, 1.5 s after the window", stats_of(mute_within));
}

}  // namespace

int main(int argc, char** argv) {
    int starts = 5, presses = 40, idle_seconds = 10, quits = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (arg == "--starts") starts = value;
        else if (arg == "--presses") presses = value;
        else if (arg == "--idle-seconds") idle_seconds = value;
        else if (arg == "--quits") quits = value;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (starts > 0) measure_startup(starts);
    if (presses > 0) measure_latency_and_load(presses, idle_seconds);
    if (quits > 0) measure_quit(quits);
    return 0;
}
