// Figures of a fleet of hall servers sharing a directory in Redis, all on
// loopback: the hall list of 10 servers x 8 halls beside one server alone,
// a player's move from `enter_hall` to the other server's welcome, and the
// directory's cost per heartbeat and per seat. A plain program: it reports,
// it never judges. Usage: hall_fleet PATH/TO/ecopista-hall

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hall_directory.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Binds a loopback socket to port 0 so the kernel picks a free port, reads that port back and
// closes the socket, so the port is only known to be free at that moment, not when a child later
// binds it.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Reads the whole file into a string; a file that cannot be opened yields an empty string, which
// lets wait_for poll a log before the child has created it.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The child sends both stdout and stderr to a freshly truncated log and execs argv[0] as a path,
// with no PATH search; exit status 127 means the exec failed. The parent returns at once without
// waiting.
pid_t spawn(std::vector<std::string> argv, const fs::path& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Polls the log every 20 ms, at most 500 times, so it gives up after about 10 s.
bool wait_for(const fs::path& log, const std::string& needle) {
    for (int i = 0; i < 500; ++i) {
        if (slurp(log).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::uint16_t port_after(const std::string& log, const std::string& marker) {
    const auto at = log.find(marker);
    return static_cast<std::uint16_t>(std::atoi(log.c_str() + log.find(':', at + marker.size()) + 1));
}

// A blocking line client on loopback, every wait bounded to 5 s.
class Line {
public:
    // When connect fails, fd_ stays -1: send then returns false, and read_type's poll ignores the
    // descriptor, so it comes back empty after its 5 s wait.
    explicit Line(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Line() {
        if (fd_ >= 0) ::close(fd_);
    }
    // One JSON object per line. MSG_NOSIGNAL turns a closed peer into a failed send instead of
    // SIGPIPE, and the result is true only if the whole line went out in one call.
    bool send(const json& j) {
        const std::string s = j.dump() + "\n";
        return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Buffers partial lines in buf_ and drops unparsable lines and lines of any other type. Each
    // wait for more bytes is bounded to 5 s, and a timeout, EOF or error returns nullopt.
    std::optional<json> read_type(const std::string& type) {
        for (;;) {
            const auto lf = buf_.find('\n');
            if (lf != std::string::npos) {
                auto j = json::parse(buf_.substr(0, lf), nullptr, false);
                buf_.erase(0, lf + 1);
                if (!j.is_discarded() && j["type"] == type) return j;
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
            char b[65536];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0) return std::nullopt;
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string buf_;
};

struct Stats {
    double p50 = 0, p99 = 0, mean = 0;
};

// Works on a sorted copy. p50 is element n/2 and p99 is element min(n-1, n*99/100): with 2,000
// samples that is index 1980, with 50 it is index 49. An empty input gives all zeros.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Stats s;
    if (v.empty()) return s;
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    for (double x : v) s.mean += x;
    s.mean /= static_cast<double>(v.size());
    return s;
}

// Redis's own CPU per script call since the last reset, in µs.
double redis_usec_per_call(redisContext* c) {
    // Only the evalsha line of commandstats is read, so the figure covers script calls alone; 14
    // is the length of "usec_per_call=". The result is -1 when Redis has not counted any evalsha
    // yet.
    auto* r = static_cast<redisReply*>(redisCommand(c, "INFO commandstats"));
    double out = -1;
    if (r != nullptr && r->type == REDIS_REPLY_STRING) {
        const std::string text(r->str, r->len);
        const auto at = text.find("cmdstat_evalsha:");
        const auto per = text.find("usec_per_call=", at);
        if (at != std::string::npos && per != std::string::npos) out = std::atof(text.c_str() + per + 14);
    }
    freeReplyObject(r);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hall_fleet PATH/TO/ecopista-hall\n");
        return 2;
    }
    const std::string binary = argv[1];
    // The scratch folder is named by this process's pid, so runs at the same time do not share
    // Redis's working folder.
    const fs::path dir = fs::temp_directory_path() / ("ecopista-fleet-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<pid_t> children;
    const std::uint16_t redis_port = free_port();
    // Redis runs on its own free port with saving and the append-only file off, so nothing is
    // written to disk during the run.
    children.push_back(spawn({"/usr/bin/redis-server", "--port", std::to_string(redis_port), "--bind", "127.0.0.1",
                              "--dir", dir.string(), "--save", "", "--appendonly", "no"},
                             dir / "redis.log"));
    if (!wait_for(dir / "redis.log", "Ready to accept connections")) return 1;
    const std::string directory = "redis://127.0.0.1:" + std::to_string(redis_port);

    // Ten servers of eight halls, and one alone.
    struct Server {
        std::uint16_t port = 0;
    };
    std::vector<Server> fleet;
    // Eleven servers, i = 0..10, each letting the kernel pick its ports. The first ten join the
    // directory as s0..s9, and the eleventh gets no --directory and serves its eight halls alone.
    for (int i = 0; i <= 10; ++i) {
        const fs::path log = dir / ("s" + std::to_string(i) + ".log");
        std::vector<std::string> args{binary, "--port", "0", "--ws-port", "0", "--web-root", "", "--halls", "8",
                                      "--max-per-address", "0", "--no-rate-limit"};
        if (i < 10) {
            for (const std::string& a : {std::string("--directory"), directory, std::string("--server-id"),
                                         "s" + std::to_string(i), std::string("--server-name"),
                                         "Servidor " + std::to_string(i)})
                args.push_back(a);
        }
        children.push_back(spawn(args, log));
        if (!wait_for(log, "websocket and web edition on")) return 1;
        // The TCP port is read from the server's own log line, since it was started with --port 0.
        fleet.push_back({port_after(slurp(log), "listening on ")});
    }
    // The lone server is the last one started; fleet keeps just the ten directory members.
    const Server alone = fleet.back();
    fleet.pop_back();
    {
        // Asks s0 for the list up to 100 times, 100 ms apart, until it shows 80 halls (10 servers
        // x 8), so the timings below only start once every server has registered.
        Line probe(fleet[0].port);
        probe.send({{"type", "hello"}, {"player_id", "probe"}, {"name", "probe"}, {"choose_hall", true}, {"can_move", true}});
        for (int i = 0; i < 100; ++i) {
            probe.send({{"type", "hall_list"}});
            auto m = probe.read_type("halls");
            if (m && (*m)["halls"].size() == 80) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::printf("hall list, round trip over TCP on loopback, 2,000 requests each:\n");
    // Times 2,000 hall_list round trips on one connection, in µs. halls and bytes take the size of
    // the last answer received.
    auto list_times = [](std::uint16_t port, bool can_move, std::size_t& halls, std::size_t& bytes) {
        Line c(port);
        json hello{{"type", "hello"}, {"player_id", "lister"}, {"name", "lister"}, {"choose_hall", true}};
        if (can_move) hello["can_move"] = true;
        c.send(hello);
        std::vector<double> t;
        for (int i = 0; i < 2000; ++i) {
            const auto start = Clock::now();
            c.send({{"type", "hall_list"}});
            auto m = c.read_type("halls");
            t.push_back(ms_since(start) * 1000.0);
            if (m) {
                halls = (*m)["halls"].size();
                bytes = m->dump().size();
            }
        }
        return stats(t);
    };
    std::size_t halls = 0, bytes = 0;
    Stats one = list_times(alone.port, false, halls, bytes);
    std::printf("  one server alone (%zu halls, %zu bytes): p50 %.0f us, p99 %.0f us\n", halls, bytes, one.p50, one.p99);
    Stats ten = list_times(fleet[0].port, true, halls, bytes);
    std::printf("  fleet of 10 x 8 (%zu halls, %zu bytes): p50 %.0f us, p99 %.0f us\n", halls, bytes, ten.p50, ten.p99);

    // A move: enter_hall on server 0 for a hall of server 1, the ticket
    // taken there, until enter_hall_ok (after welcome). Each mover leaves
    // at once, so the hall never fills.
    std::vector<double> moves;
    // Each mover targets hall 1..8 of s1 in turn (1 + i % 8) from a fresh connection on s0. A
    // mover that gets no enter_hall_elsewhere is skipped, so fewer than 200 moves may be timed.
    for (int i = 0; i < 200; ++i) {
        Line from(fleet[0].port);
        from.send({{"type", "hello"}, {"player_id", "m" + std::to_string(i)}, {"name", "m"}, {"choose_hall", true},
                   {"can_move", true}});
        from.read_type("welcome");
        const auto start = Clock::now();
        from.send({{"type", "enter_hall"}, {"hall", 1 + i % 8}, {"server", "s1"}});
        auto where = from.read_type("enter_hall_elsewhere");
        if (!where) continue;
        const std::string tcp = (*where)["tcp"];
        // The port is whatever follows the last ':' of the tcp address the answer gives.
        Line to(static_cast<std::uint16_t>(std::atoi(tcp.c_str() + tcp.rfind(':') + 1)));
        to.send({{"type", "hello"}, {"player_id", "m" + std::to_string(i)}, {"name", "m"}, {"can_move", true},
                 {"ticket", (*where)["ticket"]}});
        // The clock runs from the enter_hall sent on s0 to enter_hall_ok on s1, so it includes the
        // new connection and its hello.
        if (to.read_type("enter_hall_ok")) moves.push_back(ms_since(start));
        to.send({{"type", "bye"}});
    }
    const Stats move = stats(moves);
    std::printf("move to another server, enter_hall to enter_hall_ok (%zu of 200): p50 %.2f ms, p99 %.2f ms\n",
                moves.size(), move.p50, move.p99);

    // The directory itself, called as a server calls it, with the fleet of
    // ten registered. Answers are handed back on the directory's own
    // thread here (a server posts them to its loop).
    redisContext* admin = redisConnect("127.0.0.1", redis_port);
    {
        // The posting function runs each job at once, so every answer's callback fulfils its
        // promise on the directory's own thread.
        hall::HallDirectory d("127.0.0.1", redis_port, [](std::function<void()> job) { job(); }, nullptr);
        hall::DirectoryServer self{"bench", "127.0.0.1:1", "ws://127.0.0.1:2/", {}};
        for (int h = 1; h <= 8; ++h) self.halls.push_back({h, "Bench, Salón " + std::to_string(h), 0, 6, 60, false});
        // One call at a time, each waited for: µs per call as the caller sees it.
        auto timed = [](const std::function<void(std::promise<void>&)>& call, std::vector<double>& into) {
            std::promise<void> done;
            auto f = done.get_future();
            const auto start = Clock::now();
            call(done);
            f.wait();
            into.push_back(ms_since(start) * 1000.0);
        };
        auto beat = [&](std::promise<void>& done) {
            d.heartbeat(self, 5.0, [&done](hall::HallDirectory::Beat) { done.set_value(); });
        };
        std::vector<double> beats, reserves, redeems;
        std::vector<double> scratch;
        // This first beat does the registering and script loading and is timed into scratch, where
        // it is never reported.
        timed(beat, scratch);  // registers, loads the scripts
        // Statistics are reset after the first beat, so beat_cpu covers only the 2,000 timed
        // beats.
        freeReplyObject(redisCommand(admin, "CONFIG RESETSTAT"));
        for (int i = 0; i < 2000; ++i) timed(beat, beats);
        const double beat_cpu = redis_usec_per_call(admin);
        double reserve_cpu = 0, redeem_cpu = 0;
        // Runs 40 rounds: 50 seats held, then the same 50 tickets redeemed. Each round's per-call
        // CPU is divided by 40, so the sums are averages over the rounds.
        for (int round = 0; round < 40; ++round) {
            std::vector<std::string> tickets;
            freeReplyObject(redisCommand(admin, "CONFIG RESETSTAT"));
            for (int i = 0; i < 50; ++i)
                timed([&](std::promise<void>& done) {
                    // The first string the callback receives is ignored; only the ticket is kept
                    // for redeeming.
                    d.reserve("bench", 1 + i % 8, 10.0, [&done, &tickets](std::string, std::string t) {
                        tickets.push_back(std::move(t));
                        done.set_value();
                    });
                }, reserves);
            reserve_cpu += redis_usec_per_call(admin) / 40.0;
            freeReplyObject(redisCommand(admin, "CONFIG RESETSTAT"));
            for (const auto& t : tickets)
                timed([&](std::promise<void>& done) { d.redeem("bench", t, [&done](int) { done.set_value(); }); },
                      redeems);
            redeem_cpu += redis_usec_per_call(admin) / 40.0;
            timed(beat, scratch);  // the seats taken are in the players from here on
        }
        const Stats b = stats(beats), rs = stats(reserves), rd = stats(redeems);
        std::printf("directory calls, round trip from the directory's thread and Redis's own CPU per call:\n");
        std::printf("  heartbeat (8 halls, reading a fleet of 11): p50 %.0f us, p99 %.0f us; Redis %.1f us\n", b.p50,
                    b.p99, beat_cpu);
        std::printf("  seat held (reserve):                        p50 %.0f us, p99 %.0f us; Redis %.1f us\n", rs.p50,
                    rs.p99, reserve_cpu);
        std::printf("  seat taken (redeem):                        p50 %.0f us, p99 %.0f us; Redis %.1f us\n", rd.p50,
                    rd.p99, redeem_cpu);
        std::printf("  commands sent: %zu\n", d.commands());
    }
    redisFree(admin);
    // Every child, Redis included, is killed outright and then reaped, so none outlives the
    // program.
    for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    // Passing an error_code makes a failed removal silent instead of throwing at exit.
    fs::remove_all(dir, ec);
    return 0;
}
