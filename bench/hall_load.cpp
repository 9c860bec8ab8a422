// Load generator for ecopista-hall. Starts the server as a child process on
// a free loopback port (pinned to CPU 0; the generator takes CPU 1), walks N
// players in (hello), then for a fixed time has every player cycle through
// enter_lane, leave_lane (when granted) and status_request with one request
// in flight each, and finally says bye. Reports requests per second, the
// round-trip percentiles and the server's resident memory (VmRSS) before the
// players, with all of them idle, and after the load.
//
//   hall_load --server PATH [--clients N] [--seconds S] [--pace-ms MS]
//
// Two load phases of S seconds each: saturated (every answer is followed at
// once by the next request; gives the throughput, and round trips that are
// mostly queueing: N in flight / throughput) and paced (each player sends one
// request every MS milliseconds, staggered; gives the round trip a player
// sees on a server that is not saturated).
//
// Only loopback is ever contacted. Every phase is bounded in time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int LANES[] = {10, 15, 20, 25, 30, 40};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

void pin_to_cpu(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// CPU seconds (user + system) the process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return 0.0;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

enum class Step { connecting, greeting, claiming, status, done };

struct Player {
    int fd = -1;
    Step step = Step::connecting;
    std::string in;
    Clock::time_point sent_at;
    int lane = 0;
};

// closed: every answer is followed at once by the next request (saturation);
// paced: requests go out on a fixed schedule, as players would send them.
enum class Mode { walk, closed, drain, paced, leaving };

struct Load {
    int epoll_fd = -1;
    std::vector<Player> players;
    std::vector<std::uint32_t> rtt_us;  // one per answered request
    std::uint64_t answered = 0;
    std::uint64_t failures = 0;
    Mode mode = Mode::walk;
    int greeted = 0;
    int busy = 0;  // players waiting for an answer
};

bool send_line(Player& p, const std::string& line) {
    ssize_t n = ::send(p.fd, line.data(), line.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(line.size());
}

void request(Load& load, Player& p, Step step, const std::string& line) {
    p.step = step;
    p.sent_at = Clock::now();
    if (!send_line(p, line)) {
        ++load.failures;
        p.step = Step::done;
    }
}

void next_request(Load& load, Player& p, std::size_t index, bool was_granted) {
    if (load.mode == Mode::leaving) {
        send_line(p, "{\"type\": \"bye\"}\n");
        p.step = Step::done;
        return;
    }
    ++load.busy;
    if (p.step == Step::claiming) {
        // leave_lane has no answer; it rides along with the status request.
        std::string line;
        if (was_granted) line = "{\"type\": \"leave_lane\", \"lane\": " + std::to_string(p.lane) + "}\n";
        line += "{\"type\": \"status_request\"}\n";
        request(load, p, Step::status, line);
        return;
    }
    p.lane = LANES[(index + load.answered) % 6];
    request(load, p, Step::claiming, "{\"type\": \"enter_lane\", \"lane\": " + std::to_string(p.lane) + "}\n");
}

void on_line(Load& load, Player& p, std::size_t index, const std::string& line) {
    const auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - p.sent_at).count();
    if (line.find("\"error\"") != std::string::npos) ++load.failures;
    switch (p.step) {
    case Step::greeting:
        if (line.find("\"welcome\"") == std::string::npos) return;
        ++load.greeted;
        p.step = Step::status;  // idle until the load phase starts
        return;
    case Step::claiming:
    case Step::status: {
        if (load.mode == Mode::walk) return;
        --load.busy;
        ++load.answered;
        load.rtt_us.push_back(static_cast<std::uint32_t>(rtt));
        const bool granted = line.find("enter_lane_ok") != std::string::npos;
        if (load.mode == Mode::closed || load.mode == Mode::leaving) {
            next_request(load, p, index, granted);
        } else {
            // Hand a granted lane back so the next claim finds it free.
            if (granted)
                send_line(p, "{\"type\": \"leave_lane\", \"lane\": " + std::to_string(p.lane) + "}\n");
            p.step = Step::status;  // idle until its next turn
        }
        return;
    }
    default:
        return;
    }
}

void pump(Load& load, int timeout_ms) {
    epoll_event events[256];
    int n = ::epoll_wait(load.epoll_fd, events, 256, timeout_ms);
    for (int i = 0; i < n; ++i) {
        const std::size_t index = events[i].data.u64;
        Player& p = load.players[index];
        if (p.step == Step::done) continue;
        if (p.step == Step::connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                ++load.failures;
                p.step = Step::done;
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = index;
            ::epoll_ctl(load.epoll_fd, EPOLL_CTL_MOD, p.fd, &ev);
            request(load, p, Step::greeting,
                    "{\"type\": \"hello\", \"player_id\": \"bench-" + std::to_string(index) +
                        "\", \"name\": \"Jugador " + std::to_string(index) + "\"}\n");
            continue;
        }
        char buf[4096];
        ssize_t r = ::recv(p.fd, buf, sizeof buf, 0);
        if (r <= 0) {
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            ++load.failures;
            p.step = Step::done;
            continue;
        }
        p.in.append(buf, static_cast<std::size_t>(r));
        std::size_t lf;
        while ((lf = p.in.find('\n')) != std::string::npos) {
            std::string line = p.in.substr(0, lf);
            p.in.erase(0, lf + 1);
            on_line(load, p, index, line);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string server_path;
    int clients = 100;
    double seconds = 5.0;
    int pace_ms = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--server") server_path = argv[i + 1];
        else if (a == "--clients") clients = std::atoi(argv[i + 1]);
        else if (a == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (a == "--pace-ms") pace_ms = std::atoi(argv[i + 1]);
    }
    if (server_path.empty() || clients <= 0 || seconds <= 0 || seconds > 60 || pace_ms <= 0) {
        std::fprintf(stderr, "uso: hall_load --server PATH [--clients N] [--seconds S<=60] [--pace-ms MS]\n");
        return 2;
    }
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < static_cast<rlim_t>(clients) + 64) {
        std::fprintf(stderr, "hall_load: descriptor limit %lu too low for %d clients\n",
                     static_cast<unsigned long>(lim.rlim_cur), clients);
        return 2;
    }

    const std::uint16_t port = free_port();
    const std::string port_text = std::to_string(port);
    const std::string max_text = std::to_string(clients + 100);
    pid_t server = ::fork();
    if (server == 0) {
        pin_to_cpu(0);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);  // one log line per connection event: not measured
        ::execl(server_path.c_str(), server_path.c_str(), "--host", "127.0.0.1", "--port", port_text.c_str(),
                "--max-connections", max_text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pin_to_cpu(1);
    auto kill_server = [&] {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    };

    // Wait (bounded) for the server to listen.
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        auto a = loopback(port);
        up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!up) {
        std::fprintf(stderr, "hall_load: server did not start\n");
        kill_server();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long rss_empty = rss_kib(server);

    Load load;
    load.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    load.players.resize(static_cast<std::size_t>(clients));
    load.rtt_us.reserve(4'000'000);

    // Walk in, at most 256 players greeting at a time.
    const auto walk_deadline = Clock::now() + std::chrono::seconds(60);
    std::size_t started = 0;
    while (load.greeted + static_cast<int>(load.failures) < clients && Clock::now() < walk_deadline) {
        while (started < load.players.size() &&
               static_cast<int>(started) - load.greeted - static_cast<int>(load.failures) < 256) {
            Player& p = load.players[started];
            p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int one = 1;
            ::setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto a = loopback(port);
            ::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            epoll_event ev{};
            ev.events = EPOLLOUT;
            ev.data.u64 = started;
            ::epoll_ctl(load.epoll_fd, EPOLL_CTL_ADD, p.fd, &ev);
            ++started;
        }
        pump(load, 100);
    }
    if (load.greeted != clients) {
        std::fprintf(stderr, "hall_load: only %d of %d players walked in (%lu failures)\n", load.greeted, clients,
                     static_cast<unsigned long>(load.failures));
        kill_server();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long rss_idle = rss_kib(server);

    // Closed loop: one request in flight per player, all the time.
    load.mode = Mode::closed;
    for (std::size_t i = 0; i < load.players.size(); ++i) next_request(load, load.players[i], i, false);
    const double cpu_before = cpu_seconds(server);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) pump(load, 10);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t answered = load.answered;
    const double server_cpu = cpu_seconds(server) - cpu_before;
    std::vector<std::uint32_t> rtt = load.rtt_us;
    const long rss_loaded = rss_kib(server);

    // Let the requests in flight finish (bounded).
    load.mode = Mode::drain;
    const auto drain_deadline = Clock::now() + std::chrono::seconds(10);
    while (load.busy > 0 && Clock::now() < drain_deadline) pump(load, 10);

    // Paced: every player sends one request each `pace_ms` (staggered), and
    // the round trip is measured below saturation.
    load.mode = Mode::paced;
    load.rtt_us.clear();
    const double period = pace_ms / 1000.0 / clients;  // seconds between sends
    const auto paced_start = Clock::now();
    const auto paced_end = paced_start + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    std::uint64_t sends = 0, skipped = 0;
    while (Clock::now() < paced_end) {
        const auto now = Clock::now();
        while (paced_start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(period * static_cast<double>(sends))) <= now) {
            const std::size_t i = sends % load.players.size();
            Player& p = load.players[i];
            ++sends;
            if (p.step != Step::status) { ++skipped; continue; }  // still waiting for its last answer
            if (i % 2 == 0) {
                p.step = Step::status;
                next_request(load, p, i, false);  // enter_lane
            } else {
                ++load.busy;
                request(load, p, Step::status, "{\"type\": \"status_request\"}\n");
            }
        }
        pump(load, 1);
    }
    const double paced_elapsed = std::chrono::duration<double>(Clock::now() - paced_start).count();
    std::vector<std::uint32_t> paced_rtt = load.rtt_us;

    // Walk out: every player's next answer is followed by bye (bounded).
    load.mode = Mode::leaving;
    for (std::size_t i = 0; i < load.players.size(); ++i)
        if (load.players[i].step == Step::status) next_request(load, load.players[i], i, false);
    const auto out_deadline = Clock::now() + std::chrono::seconds(10);
    auto all_done = [&] {
        for (const auto& p : load.players)
            if (p.step != Step::done) return false;
        return true;
    };
    while (!all_done() && Clock::now() < out_deadline) pump(load, 50);
    for (auto& p : load.players) ::close(p.fd);
    kill_server();

    auto pct = [](std::vector<std::uint32_t>& v, double q) -> double {
        if (v.empty()) return 0.0;
        std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        return v[k] / 1000.0;
    };
    std::printf("players=%d saturated: req_per_s=%.0f rtt_p50_ms=%.3f rtt_p99_ms=%.3f (%lu requests in %.2f s; "
                "server CPU %.2f s = %.1f us per request, %.0f req/s per busy core)\n",
                clients, static_cast<double>(answered) / elapsed, pct(rtt, 0.50), pct(rtt, 0.99),
                static_cast<unsigned long>(answered), elapsed, server_cpu,
                answered ? server_cpu * 1e6 / static_cast<double>(answered) : 0.0,
                server_cpu > 0 ? static_cast<double>(answered) / server_cpu : 0.0);
    std::printf("players=%d paced (1 request per player every %d ms, %.0f req/s offered): "
                "rtt_p50_ms=%.3f rtt_p99_ms=%.3f (%zu requests, %lu sends skipped)\n",
                clients, pace_ms, clients * 1000.0 / pace_ms, pct(paced_rtt, 0.50), pct(paced_rtt, 0.99),
                paced_rtt.size(), static_cast<unsigned long>(skipped));
    (void)paced_elapsed;
    std::printf("players=%d server VmRSS: empty=%ld KiB, all idle=%ld KiB, after load=%ld KiB; "
                "%.0f bytes per idle player; failures=%lu\n",
                clients, rss_empty, rss_idle, rss_loaded,
                static_cast<double>(rss_idle - rss_empty) * 1024.0 / clients,
                static_cast<unsigned long>(load.failures));
    return load.failures == 0 ? 0 : 1;
}
