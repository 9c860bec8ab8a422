// Load generator that measures ecopista-hall and redis-server the same way.
// It starts the server as a child process on a free loopback port, pinned to
// one CPU (the generator pins itself to another), opens N connections, and
// drives them with one request in flight per connection:
//
//   hall:  {"type": "status_request"}            -> one `status` line
//          (or, with --request lanes, enter_lane / leave_lane+status_request)
//   redis: RESP PING (*1\r\n$4\r\nPING\r\n)      -> +PONG\r\n
//
// A reply is complete at its line feed, for both protocols, so the generator
// spends the same on either server. Phases, each bounded in time:
//
//   saturated  every reply is followed at once by the next request: gives
//              throughput, and the server's CPU per request (its utime+stime
//              from /proc over the phase, divided by the replies);
//   paced      each connection sends --paced-rate requests per second,
//              staggered evenly: gives the round trip of a server that is not
//              saturated (p50/p99).
//
// It also reports the server's resident memory (VmRSS) empty, with every
// connection idle, after the load, and a while after everyone left.
//
// The target hall-ws is the hall over its WebSocket port, driven by Beast
// clients (one JSON object per message instead of per line): the walk-in,
// the idle memory, the saturated status requests and the leaving, for
// comparison with the TCP port.
//
//   hall_load --target hall|hall-ws|redis --server PATH [--clients N]
//             [--saturated-seconds S] [--paced-seconds S] [--paced-rate R]
//             [--request status|lanes] [--server-cpu C] [--load-cpu C]
//             [--server-log FILE]   (the server's standard error; else dropped)
//             [--nice N]   (scheduling priority of generator and server alike,
//                          for a machine busy with other work; needs root
//                          below 0)
//             [--fifo 1]   (both run SCHED_FIFO at priority 1, so that other
//                          work on a busy machine cannot delay a wake-up; for
//                          the light paced load only; needs root)
//             [--lift-rate-limit 0]   (do not pass --no-rate-limit to the
//                          hall, e.g. to measure a build that lacks it)
//             [--trim 1]   (after the idle figure, once the hall is quiet, a
//                          crowd of 1,000 connections that never greet comes
//                          and goes, so that the hall hands its free heap
//                          back; the resident memory then is reported per
//                          idle player too, free of what the walk-in's news
//                          left behind)
//             [--halls H] [--hall-players P]   (the hall's halls, 1 by
//                          default, and the players each takes, by default
//                          room for every connection; players greet as a
//                          client that knows no halls, so the server fills
//                          the first hall with room)
//   hall_load --hold-open N --server PATH
//             N connections hold half a line each on a hall limited to N
//             connections; reports how long a newcomer waits to get in.
//
//   hall_load --scenario shared ... [--halls H] [--transport tcp|ws]
//             (see run_shared; ws: the players on the WebSocket port)
//   hall_load --scenario floor --server PATH --clients N --seconds S
//             the kernel's own cost of a line to each of N listeners, with
//             no server (see run_floor); --server is only checked.
//
// Output: one "result ..." line of key=value pairs per phase and one
// "memory ..." line; bench/hall_load.sh turns them into a table. Only
// 127.0.0.1 is contacted; every loop is bounded in count and time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

using Clock = std::chrono::steady_clock;

Clock::duration seconds_of(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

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

// The wall clock in ns: the clock of the kernel's receive stamps.
std::int64_t wall_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool send_all(int fd, std::string_view bytes) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(bytes.size());
}

int connect_nonblocking(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto a = loopback(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// ---- the two protocols -----------------------------------------------------

enum class Target { hall, redis };
enum class RequestKind { status, lanes };

constexpr std::array<int, 6> LANES = {10, 15, 20, 25, 30, 40};

struct Protocol {
    Target target;
    RequestKind kind;
    std::string status = "{\"type\": \"status_request\"}\n";
    std::string ping = "*1\r\n$4\r\nPING\r\n";
    std::array<std::string, 6> enter, leave_and_status;

    Protocol(Target t, RequestKind k) : target(t), kind(k) {
        for (std::size_t i = 0; i < LANES.size(); ++i) {
            enter[i] = "{\"type\": \"enter_lane\", \"lane\": " + std::to_string(LANES[i]) + "}\n";
            leave_and_status[i] =
                "{\"type\": \"leave_lane\", \"lane\": " + std::to_string(LANES[i]) + "}\n" + status;
        }
    }

    std::string greeting(std::size_t index) const {
        if (target == Target::redis) return ping;
        return "{\"type\": \"hello\", \"player_id\": \"bench-" + std::to_string(index) + "\", \"name\": \"Jugador " +
               std::to_string(index) + "\"}\n";
    }
    bool is_failure(std::string_view reply) const {
        return target == Target::redis ? (!reply.empty() && reply[0] == '-')
                                       : reply.find("\"error\"") != std::string_view::npos;
    }
};

// ---- connections -----------------------------------------------------------

enum class Step { connecting, greeting, idle, waiting, leaving, done };

struct Player {
    int fd = -1;
    Step step = Step::connecting;
    std::string partial;  // a reply split over reads (rare on loopback)
    Clock::time_point sent_at;
    std::uint8_t lane = 0;       // index into LANES of the last claim
    bool holds_lane = false;     // the last claim was granted
    bool claim_next = true;      // lanes mode: alternate claim and leave+status
};

enum class Phase { walk, saturated, paced, leaving };

struct Load {
    explicit Load(const Protocol& p) : proto(p) {}
    const Protocol& proto;
    int epoll_fd = -1;
    std::vector<Player> players;
    std::vector<std::uint32_t> rtt_us;
    std::uint64_t answered = 0;
    std::uint64_t failures = 0;
    std::uint64_t turn = 0;  // spreads lane claims over the lanes
    Phase phase = Phase::walk;
    std::size_t greeted = 0;
    std::size_t waiting = 0;  // requests in flight
    std::size_t gone = 0;     // connections finished
    Clock::time_point last_read = Clock::now();
};

void fail(Load& load, Player& p) {
    ++load.failures;
    if (p.step == Step::waiting) --load.waiting;
    p.step = Step::done;
    ++load.gone;
}

void send_request(Load& load, Player& p) {
    std::string_view bytes;
    if (load.proto.target == Target::redis) {
        bytes = load.proto.ping;
    } else if (load.proto.kind == RequestKind::status) {
        bytes = load.proto.status;
    } else if (p.claim_next) {
        p.lane = static_cast<std::uint8_t>(load.turn++ % LANES.size());
        bytes = load.proto.enter[p.lane];
    } else {
        bytes = p.holds_lane ? std::string_view(load.proto.leave_and_status[p.lane]) : load.proto.status;
        p.holds_lane = false;
    }
    p.step = Step::waiting;
    ++load.waiting;
    p.sent_at = Clock::now();
    if (!send_all(p.fd, bytes)) fail(load, p);
}

void on_reply(Load& load, Player& p, std::string_view reply, Clock::time_point now) {
    if (load.proto.is_failure(reply)) ++load.failures;
    if (p.step == Step::greeting) {
        ++load.greeted;
        p.step = Step::idle;
        return;
    }
    if (p.step != Step::waiting) return;
    --load.waiting;
    ++load.answered;
    load.rtt_us.push_back(
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - p.sent_at).count()));
    if (load.proto.target == Target::hall && load.proto.kind == RequestKind::lanes) {
        if (p.claim_next) p.holds_lane = reply.find("enter_lane_ok") != std::string_view::npos;
        p.claim_next = !p.claim_next;
    }
    p.step = Step::idle;
    if (load.phase == Phase::saturated) send_request(load, p);
}

// The lines that answer the benchmark's requests: welcome, status, the
// lane replies and errors.
bool is_hall_reply(std::string_view line) {
    for (std::string_view type : {"welcome", "status", "enter_lane_ok", "enter_lane_denied", "error"}) {
        const std::string head = "{\"type\": \"" + std::string(type) + "\"";
        if (line.substr(0, head.size()) == head) return true;
    }
    return false;
}

void pump(Load& load, int timeout_ms) {
    epoll_event events[256];
    int n = ::epoll_wait(load.epoll_fd, events, 256, timeout_ms);
    const auto now = Clock::now();
    for (int i = 0; i < n; ++i) {
        const std::size_t index = events[i].data.u64;
        Player& p = load.players[index];
        if (p.step == Step::done) continue;
        if (p.step == Step::connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                fail(load, p);
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = index;
            ::epoll_ctl(load.epoll_fd, EPOLL_CTL_MOD, p.fd, &ev);
            p.step = Step::greeting;
            if (!send_all(p.fd, load.proto.greeting(index))) fail(load, p);
            continue;
        }
        char buf[16384];
        ssize_t r = ::recv(p.fd, buf, sizeof buf, 0);
        if (r > 0) load.last_read = now;
        if (r <= 0) {
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (p.step == Step::leaving) {
                p.step = Step::done;
                ++load.gone;
            } else {
                fail(load, p);
            }
            continue;
        }
        std::string_view chunk(buf, static_cast<std::size_t>(r));
        if (load.proto.target == Target::redis) {
            // One request is in flight, so a chunk holds at most one reply; a
            // reply is whole at its line feed.
            if (!p.partial.empty() || chunk.back() != '\n') {
                p.partial.append(chunk);
                if (p.partial.back() != '\n') continue;
                std::string whole = std::move(p.partial);
                p.partial.clear();
                on_reply(load, p, whole, now);
                continue;
            }
            on_reply(load, p, chunk, now);
            continue;
        }
        // The hall also sends news of the hall (presence, the roster after
        // the welcome) between replies: only the reply lines count.
        while (!chunk.empty()) {
            const auto lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                p.partial.append(chunk);
                break;
            }
            std::string whole;
            std::string_view line = chunk.substr(0, lf);
            if (!p.partial.empty()) {
                whole = std::move(p.partial) + std::string(line);
                p.partial.clear();
                line = whole;
            }
            chunk.remove_prefix(lf + 1);
            if (is_hall_reply(line)) on_reply(load, p, line, now);
        }
    }
}

double percentile_ms(std::vector<std::uint32_t> v, double q) {
    if (v.empty()) return 0.0;
    std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k] / 1000.0;
}

// ---- the server under test ---------------------------------------------------

struct Server {
    pid_t pid = -1;
    std::string scratch;  // redis's working folder

    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (!scratch.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(scratch, ec);
            scratch.clear();
        }
    }
    ~Server() { stop(); }
};

// The hall's flags for `halls` halls of `hall_players` players.
std::vector<std::string> hall_layout(std::size_t halls, std::size_t hall_players) {
    return {"--halls", std::to_string(halls), "--hall-players", std::to_string(hall_players)};
}

bool start_server(Server& server, Target target, const std::string& path, std::uint16_t port,
                  std::size_t max_connections, int cpu, const std::vector<std::string>& extra,
                  const std::string& log_path = "", std::uint16_t ws_port = 0) {
    std::vector<std::string> args = {path};
    const std::string port_text = std::to_string(port), max_text = std::to_string(max_connections);
    if (target == Target::hall) {
        // Every generated player comes from loopback: no cap per address.
        args.insert(args.end(), {"--host", "127.0.0.1", "--port", port_text, "--ws-port", std::to_string(ws_port),
                                 "--max-connections", max_text, "--max-per-address", "0"});
    } else {
        char scratch[] = "/tmp/hall_load_redis.XXXXXX";
        if (::mkdtemp(scratch) == nullptr) return false;
        server.scratch = scratch;
        args.insert(args.end(), {"--bind", "127.0.0.1", "--port", port_text, "--maxclients", max_text, "--save", "",
                                 "--appendonly", "no", "--daemonize", "no", "--dir", server.scratch, "--logfile", ""});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    server.pid = ::fork();
    if (server.pid == 0) {
        pin_to_cpu(cpu);
        // The hall logs one line per connection event, redis its banner: not
        // part of what is measured.
        int devnull = ::open("/dev/null", O_WRONLY);
        int log = log_path.empty() ? devnull : ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(devnull, 1);
        ::dup2(log < 0 ? devnull : log, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        _exit(127);
    }
    // Wait (bounded) for it to listen.
    for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        auto a = loopback(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// ---- the acceptance check of the time-outs -----------------------------------

int hold_open(const std::string& path, std::size_t holders, int server_cpu, int load_cpu) {
    const std::uint16_t port = free_port();
    pin_to_cpu(load_cpu);
    Server server;
    if (!start_server(server, Target::hall, path, port, holders, server_cpu, hall_layout(1, holders + 100))) {
        std::fprintf(stderr, "hall_load: server did not start\n");
        return 1;
    }
    std::vector<int> fds;
    for (std::size_t i = 0; i < holders; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto a = loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !send_all(fd, "{\"type\": \"hel")) {
            std::fprintf(stderr, "hall_load: holder %zu could not connect\n", i);
            return 1;
        }
        fds.push_back(fd);
    }
    const auto start = Clock::now();
    int attempts = 0;
    bool in = false;
    while (!in && Clock::now() - start < std::chrono::seconds(60)) {
        ++attempts;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        auto a = loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            send_all(fd, "{\"type\": \"hello\", \"player_id\": \"newcomer\"}\n")) {
            char buf[512];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            in = n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).find("\"welcome\"") != std::string_view::npos;
        }
        ::close(fd);
        if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    for (int fd : fds) ::close(fd);
    std::printf("hold_open holders=%zu newcomer_in=%s waited_s=%.2f attempts=%d\n", holders, in ? "yes" : "no", waited,
                attempts);
    return in ? 0 : 1;
}

// ---- the shared hall: presence, footsteps and head-to-head games ------------
//
// N players in `halls` halls of N / `halls` each: in every hall, 2 * `lanes`
// / `halls` of them bowl head-to-head games in pairs, one lane per pair, a
// ball every `ball_seconds` (jittered) per lane; `walkers` / `halls` others
// walk at `steps_per_second`; the rest stand about. With one hall players
// greet as a client that knows no halls; with several each chooses its own
// (choose_hall, enter_hall). Every line the server sends for an event is
// timed at its listener against the moment the event's request was sent (a
// walker's last move, a bowler's last throw), which gives the delivery
// latency of each event to every listener. The server runs with its
// ordinary limits, on one CPU. With --transport ws the same players speak
// to the hall's WebSocket port instead, through Beast clients on the
// generator's one thread, one line per message each way; everything else
// (roles, pace, the timing of each line) is the same.

struct SharedOptions {
    bool websocket = false;  // the players on the hall's WebSocket port (Beast clients)
    std::size_t clients = 1000;
    std::size_t lanes = 100;
    std::size_t walkers = 100;
    double steps_per_second = 2.6;
    double ball_seconds = 3.0;
    double seconds = 20.0;
    std::size_t halls = 1;
};

enum class Role { stander, walker, holder, guest };

// A TCP socket for a Beast client whose reads also take the kernel's receive
// stamp (SO_TIMESTAMPNS), as the TCP players' reads do: Beast does the
// framing, this only the reads and writes underneath it.
class StampedSocket {
public:
    using executor_type = net::ip::tcp::socket::executor_type;
    explicit StampedSocket(net::io_context& io) : socket_(io) {}
    executor_type get_executor() { return socket_.get_executor(); }
    net::ip::tcp::socket& next_layer() { return socket_; }
    // The wall clock (ns) at which the last segment of the last read reached
    // the socket.
    std::int64_t stamp() const { return stamp_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                // What is already in the socket is taken at once (the
                // handler runs later, never inside the initiation); else
                // the read waits for the socket to be readable.
                std::size_t n = 0;
                const auto ec = receive(b, n);
                if (ec != net::error::would_block) {
                    net::post(socket_.get_executor(), beast::bind_handler(std::move(handler), ec, n));
                    return;
                }
                wait_and_read(b, std::move(handler));
            },
            token, buffers);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return socket_.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    template <class Buffers, class Handler>
    void wait_and_read(const Buffers& buffers, Handler handler) {
        socket_.async_wait(net::socket_base::wait_read,
                           [this, buffers, handler = std::move(handler)](beast::error_code ec) mutable {
                               std::size_t n = 0;
                               if (!ec) ec = receive(buffers, n);
                               if (ec == net::error::would_block) return wait_and_read(buffers, std::move(handler));
                               handler(ec, n);
                           });
    }

    template <class Buffers>
    beast::error_code receive(const Buffers& buffers, std::size_t& n) {
        std::array<iovec, 8> iov{};
        std::size_t count = 0;
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && count < iov.size();
             ++it) {
            const net::mutable_buffer b = *it;
            if (b.size() > 0) iov[count++] = iovec{b.data(), b.size()};
        }
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr msg{};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = count;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t r;
        do r = ::recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
        while (r < 0 && errno == EINTR);
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return net::error::would_block;
            return beast::error_code(errno, boost::system::system_category());
        }
        if (r == 0 && count > 0) return net::error::eof;
        n = static_cast<std::size_t>(r);
        stamp_ = wall_ns();  // without a stamp (none given) the read time stands in
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                stamp_ = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
            }
        }
        return {};
    }

    net::ip::tcp::socket socket_;
    std::int64_t stamp_ = 0;
};

// A closing handshake tears down the socket underneath.
template <class Handler>
void async_teardown(beast::role_type role, StampedSocket& s, Handler&& handler) {
    websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

// A player's WebSocket: one message per line, written one at a time.
struct SharedWs {
    explicit SharedWs(net::io_context& io) : ws(io) {}
    websocket::stream<StampedSocket> ws;
    beast::flat_buffer buffer;
    std::deque<std::string> out;  // front: the message being written
};

struct SharedPlayer {
    int fd = -1;                    // over TCP
    std::unique_ptr<SharedWs> ws;   // over WebSocket
    Role role = Role::stander;
    int number = 0;      // given by the server
    int lane = 0;        // the lane column, bowlers only
    int partner = -1;    // index of the other bowler of the lane
    int hall = 1;
    int x = 20, y = 5;
    bool greeted = false;
    bool in_party = false;
    bool my_turn = false;
    Clock::time_point next_action{};  // next step or ball; max: none due
    std::string partial;
};

struct SharedLoad {
    net::io_context io{1};  // the WebSocket players' (outlives them)
    SharedOptions opt;
    int epoll_fd = -1;
    std::vector<SharedPlayer> players;
    std::vector<Clock::time_point> last_move;   // by player number
    std::vector<Clock::time_point> last_throw;  // by player number
    // The same moments on the wall clock (ns), which the kernel's receive
    // stamps are taken on.
    std::vector<std::int64_t> last_move_wall, last_throw_wall;
    // Read: when this generator read the line. Arrival: when the line
    // reached the listener's socket (the kernel's receive stamp of the last
    // segment read with it, so never earlier than the truth). The generator
    // reads a thousand sockets on one core, and the lateness of its own
    // reading counts in the first but not in the second.
    std::vector<std::uint32_t> footstep_us, ball_us;
    std::vector<std::uint32_t> footstep_arrival_us, ball_arrival_us;
    std::uint64_t moves = 0, throws = 0, games = 0, failures = 0, lines = 0;
    bool measuring = false;
    bool leaving = false;  // the players said bye: the server closing is no failure
    std::uint64_t rng = 0x9E3779B97F4A7C15ull;

    double uniform() {  // xorshift64*, [0, 1)
        rng ^= rng >> 12;
        rng ^= rng << 25;
        rng ^= rng >> 27;
        return static_cast<double>((rng * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
    }
    // `text`: one or more whole lines; over WebSocket one message each.
    void send(SharedPlayer& p, std::string_view text) {
        if (!p.ws) {
            if (!send_all(p.fd, text)) ++failures;
            return;
        }
        const bool idle = p.ws->out.empty();
        for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1))
            p.ws->out.emplace_back(text.substr(0, lf));
        if (idle && !p.ws->out.empty()) write_next(p);
    }
    void write_next(SharedPlayer& p) {
        p.ws->ws.async_write(net::buffer(p.ws->out.front()), [this, &p](beast::error_code ec, std::size_t) {
            if (ec) {
                if (!leaving) ++failures;
                return;
            }
            p.ws->out.pop_front();
            if (!p.ws->out.empty()) write_next(p);
        });
    }
    void step(SharedPlayer& p) {
        const int dx = static_cast<int>(uniform() * 3.0) - 1, dy = static_cast<int>(uniform() * 3.0) - 1;
        p.x = std::clamp(p.x + dx, 0, 40);
        p.y = std::clamp(p.y + dy, 0, 49);
        move_to(p, p.x, p.y);
    }
    void move_to(SharedPlayer& p, int x, int y) {
        p.x = x;
        p.y = y;
        const auto now = Clock::now();
        if (p.number > 0 && static_cast<std::size_t>(p.number) < last_move.size()) {
            last_move[p.number] = now;
            last_move_wall[p.number] = wall_ns();
        }
        if (measuring) ++moves;
        send(p, "{\"type\": \"move\", \"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + "}\n");
    }
    void bowl(SharedPlayer& p) {
        const auto now = Clock::now();
        last_throw[p.number] = now;
        last_throw_wall[p.number] = wall_ns();
        if (measuring) ++throws;
        p.my_turn = false;
        p.next_action = Clock::time_point::max();
        char line[200];
        std::snprintf(line, sizeof line,
                      "{\"type\": \"shared_throw\", \"lane\": %d, \"style\": \"recta\", \"weight\": \"media\", "
                      "\"aim\": 0, \"power\": %.2f, \"swing_error\": %.2f}\n",
                      p.lane, 0.6 + 0.4 * uniform(), 0.3 * uniform() - 0.15);
        send(p, line);
    }
    Clock::time_point ball_due() {
        return Clock::now() + seconds_of(opt.ball_seconds * (0.5 + uniform()));
    }
};

int member_int(std::string_view line, std::string_view key) {
    const auto at = line.find(key);
    if (at == std::string_view::npos) return -1;
    return std::atoi(std::string(line.substr(at + key.size(), 12)).c_str());
}

void shared_line(SharedLoad& load, std::size_t index, std::string_view line, Clock::time_point now,
                 std::int64_t arrival_wall) {
    SharedPlayer& p = load.players[index];
    ++load.lines;
    constexpr std::string_view prefix = "{\"type\": \"";
    if (line.substr(0, prefix.size()) != prefix) return;
    const auto rest = line.substr(prefix.size());
    auto is = [&](std::string_view type) {
        return rest.size() > type.size() && rest.substr(0, type.size()) == type && rest[type.size()] == '"';
    };
    auto elapsed_us = [&](Clock::time_point t) {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - t).count());
    };
    auto arrival_us = [&](std::int64_t sent_wall) {
        return static_cast<std::uint32_t>(std::max<std::int64_t>(0, (arrival_wall - sent_wall) / 1000));
    };
    auto sender = [&]() { return member_int(line, "\"player\": "); };
    if (is("footstep")) {
        const int who = sender();
        if (load.measuring && who > 0 && static_cast<std::size_t>(who) < load.last_move.size()) {
            load.footstep_us.push_back(elapsed_us(load.last_move[who]));
            load.footstep_arrival_us.push_back(arrival_us(load.last_move_wall[who]));
        }
    } else if (is("presence")) {
        const bool ball = line.find("\"event\": \"strike\"") != std::string_view::npos ||
                          line.find("\"event\": \"spare\"") != std::string_view::npos ||
                          line.find("\"event\": \"game_over\"") != std::string_view::npos;
        const int who = sender();
        if (ball && load.measuring && who > 0 && static_cast<std::size_t>(who) < load.last_throw.size()) {
            load.ball_us.push_back(elapsed_us(load.last_throw[who]));
            load.ball_arrival_us.push_back(arrival_us(load.last_throw_wall[who]));
        }
    } else if (is("shared_result")) {
        const int who = sender();
        if (load.measuring && who > 0 && static_cast<std::size_t>(who) < load.last_throw.size()) {
            load.ball_us.push_back(elapsed_us(load.last_throw[who]));
            load.ball_arrival_us.push_back(arrival_us(load.last_throw_wall[who]));
        }
        if (who == p.number && line.find("\"frame_done\": false") != std::string_view::npos) {
            p.my_turn = true;  // the frame goes on: another ball
            p.next_action = load.ball_due();
        }
    } else if (is("shared_turn")) {
        if (sender() == p.number) {
            p.my_turn = true;
            p.next_action = load.ball_due();
        }
    } else if (is("shared_over")) {
        if (p.role == Role::holder) {
            ++load.games;
            load.send(p, "{\"type\": \"shared_begin\", \"lane\": " + std::to_string(p.lane) +
                             ", \"difficulty\": \"normal\"}\n");
        }
    } else if (is("you")) {
        p.number = member_int(line, "\"player\": ");
        p.greeted = true;
    } else if (is("join_asked")) {
        load.send(p, "{\"type\": \"join_answer\", \"lane\": " + std::to_string(p.lane) +
                         ", \"player\": " + std::to_string(sender()) + ", \"accept\": true}\n");
    } else if (is("lane_party")) {
        p.in_party = true;
    } else if (is("enter_lane_ok")) {
        // The guest may ask once its holder has the lane.
        SharedPlayer& guest = load.players[static_cast<std::size_t>(p.partner)];
        load.send(guest, "{\"type\": \"join_request\", \"lane\": " + std::to_string(guest.lane) + "}\n");
    } else if (is("error") || is("join_refused") || is("enter_lane_denied")) {
        ++load.failures;
    }
}

void tcp_pump(SharedLoad& load, int timeout_ms) {
    epoll_event events[256];
    const int n = ::epoll_wait(load.epoll_fd, events, 256, timeout_ms);
    for (int i = 0; i < n; ++i) {
        const std::size_t index = events[i].data.u64;
        SharedPlayer& p = load.players[index];
        char buf[16384];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        for (;;) {
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t r = ::recvmsg(p.fd, &msg, MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                ++load.failures;
                ::epoll_ctl(load.epoll_fd, EPOLL_CTL_DEL, p.fd, nullptr);
                break;
            }
            const auto now = Clock::now();
            // Without a stamp (none given) the read time stands in.
            std::int64_t arrival = wall_ns();
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    arrival = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
                }
            }
            std::string_view chunk(buf, static_cast<std::size_t>(r));
            while (!chunk.empty()) {
                const auto lf = chunk.find('\n');
                if (lf == std::string_view::npos) {
                    p.partial.append(chunk);
                    break;
                }
                if (p.partial.empty()) {
                    shared_line(load, index, chunk.substr(0, lf), now, arrival);
                } else {
                    p.partial.append(chunk.substr(0, lf));
                    std::string whole = std::move(p.partial);
                    p.partial.clear();
                    shared_line(load, index, whole, now, arrival);
                }
                chunk.remove_prefix(lf + 1);
            }
            if (static_cast<std::size_t>(r) < sizeof buf) break;
        }
    }
}

// Reads the WebSocket player's messages, one line each, for as long as it
// is connected.
void ws_read(SharedLoad& load, std::size_t index) {
    SharedPlayer& p = load.players[index];
    p.ws->ws.async_read(p.ws->buffer, [&load, index](beast::error_code ec, std::size_t) {
        SharedPlayer& player = load.players[index];
        if (ec) {
            if (!load.leaving) ++load.failures;
            return;
        }
        const auto data = player.ws->buffer.cdata();
        shared_line(load, index, std::string_view(static_cast<const char*>(data.data()), data.size()), Clock::now(),
                    player.ws->ws.next_layer().stamp());
        player.ws->buffer.consume(player.ws->buffer.size());
        ws_read(load, index);
    });
}

// Waits up to `timeout_ms` for what the players are sent and handles it.
void shared_pump(SharedLoad& load, int timeout_ms) {
    if (!load.opt.websocket) return tcp_pump(load, timeout_ms);
    // As epoll_wait over TCP: back as soon as something was handled.
    load.io.restart();
    if (timeout_ms > 0) load.io.run_one_for(std::chrono::milliseconds(timeout_ms));
    load.io.poll();
}

// Connects player `index` (blocking) with the kernel's receive stamps on.
bool shared_connect(SharedLoad& load, std::size_t index, std::uint16_t port) {
    SharedPlayer& p = load.players[index];
    const int one = 1;
    if (load.opt.websocket) {
        p.ws = std::make_unique<SharedWs>(load.io);
        auto& sock = p.ws->ws.next_layer().next_layer();
        beast::error_code ec;
        sock.connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
        if (ec) return false;
        sock.set_option(net::ip::tcp::no_delay(true));
        ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        // The others' news is read meanwhile, as over TCP between batches.
        bool done = false;
        p.ws->ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!done && Clock::now() < deadline) shared_pump(load, 10);
        if (!done || ec) return false;
        ws_read(load, index);
        return true;
    }
    p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(p.fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    auto a = loopback(port);
    if (::connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = index;
    ::epoll_ctl(load.epoll_fd, EPOLL_CTL_ADD, p.fd, &ev);
    return true;
}

int run_shared(const std::string& server_path, const SharedOptions& opt, int server_cpu, int load_cpu,
               const std::string& log_path) {
    const std::size_t halls = opt.halls;
    if (halls == 0 || opt.clients % halls != 0 || opt.lanes % halls != 0 || opt.walkers % halls != 0 ||
        opt.clients < 2 * opt.lanes + opt.walkers) {
        std::fprintf(stderr, "hall_load: %zu players cannot fill %zu lanes and %zu walkers evenly over %zu halls\n",
                     opt.clients, opt.lanes, opt.walkers, halls);
        return 2;
    }
    const std::size_t per_hall = opt.clients / halls, pairs_per_hall = opt.lanes / halls,
                      walkers_per_hall = opt.walkers / halls;
    const std::uint16_t port = free_port(), ws_port = opt.websocket ? free_port() : 0;
    pin_to_cpu(load_cpu);
    Server server;
    std::vector<std::string> extra = hall_layout(halls, per_hall);
    extra.insert(extra.end(), {"--lanes", std::to_string(pairs_per_hall + 6)});
    if (!start_server(server, Target::hall, server_path, port, opt.clients + 100, server_cpu, extra, log_path,
                      ws_port)) {
        std::fprintf(stderr, "hall_load: server did not start\n");
        return 1;
    }
    SharedLoad load;
    load.opt = opt;
    load.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    load.players.resize(opt.clients);
    load.last_move.assign(opt.clients + 1, Clock::now());
    load.last_throw.assign(opt.clients + 1, Clock::now());
    load.last_move_wall.assign(opt.clients + 1, wall_ns());
    load.last_throw_wall.assign(opt.clients + 1, wall_ns());
    load.footstep_us.reserve(20'000'000);
    load.ball_us.reserve(2'000'000);
    for (std::size_t i = 0; i < opt.clients; ++i) {
        SharedPlayer& p = load.players[i];
        const std::size_t j = i % per_hall;  // its place in its hall
        p.hall = static_cast<int>(i / per_hall) + 1;
        if (j < 2 * pairs_per_hall) {
            p.role = j % 2 == 0 ? Role::holder : Role::guest;
            p.lane = 10 + 5 * static_cast<int>(j / 2);
            p.partner = static_cast<int>(j % 2 == 0 ? i + 1 : i - 1);
        } else if (j < 2 * pairs_per_hall + walkers_per_hall) {
            p.role = Role::walker;
        }
        p.next_action = Clock::time_point::max();
    }

    // Walk in, a batch at a time (blocking connects), each to a spot of its
    // own across the grid.
    const auto walk_deadline = Clock::now() + std::chrono::seconds(120);
    for (std::size_t i = 0; i < opt.clients; ++i) {
        SharedPlayer& p = load.players[i];
        if (!shared_connect(load, i, opt.websocket ? ws_port : port)) {
            std::fprintf(stderr, "hall_load: connection %zu failed\n", i);
            return 1;
        }
        const std::string who = "\"player_id\": \"shared-" + std::to_string(i) + "\", \"name\": \"Jugador " + std::to_string(i) + "\"";
        if (halls == 1)
            load.send(p, "{\"type\": \"hello\", " + who + "}\n");
        else
            load.send(p, "{\"type\": \"hello\", " + who + ", \"choose_hall\": true}\n{\"type\": \"enter_hall\", \"hall\": " +
                             std::to_string(p.hall) + "}\n");
        if (i % 64 == 63) shared_pump(load, 0);
    }
    auto all = [&](auto pred) {
        return std::all_of(load.players.begin(), load.players.end(), pred);
    };
    while (!all([](const SharedPlayer& p) { return p.greeted; }) && Clock::now() < walk_deadline) shared_pump(load, 10);
    if (!all([](const SharedPlayer& p) { return p.greeted; })) {
        std::fprintf(stderr, "hall_load: not everyone was greeted\n");
        return 1;
    }
    for (auto& p : load.players) {
        load.move_to(p, static_cast<int>(load.uniform() * 41), static_cast<int>(load.uniform() * 50));
        if (p.role == Role::holder) load.send(p, "{\"type\": \"enter_lane\", \"lane\": " + std::to_string(p.lane) + "}\n");
    }
    const auto party_deadline = Clock::now() + std::chrono::seconds(60);
    auto parties_ready = [&] {
        return all([](const SharedPlayer& p) { return p.role == Role::stander || p.role == Role::walker || p.in_party; });
    };
    while (!parties_ready() && Clock::now() < party_deadline) shared_pump(load, 10);
    if (!parties_ready()) {
        std::fprintf(stderr, "hall_load: the parties did not form\n");
        return 1;
    }
    for (auto& p : load.players) {
        if (p.role == Role::holder)
            load.send(p, "{\"type\": \"shared_begin\", \"lane\": " + std::to_string(p.lane) +
                             ", \"difficulty\": \"normal\"}\n");
        if (p.role == Role::walker) p.next_action = Clock::now() + seconds_of(load.uniform() / opt.steps_per_second);
    }

    // Warm-up, then the measured stretch.
    auto run_for = [&](double seconds) {
        const auto end = Clock::now() + seconds_of(seconds);
        while (Clock::now() < end) {
            const auto now = Clock::now();
            auto next = end;
            for (auto& p : load.players) {
                if (p.next_action <= now) {
                    if (p.role == Role::walker) {
                        load.step(p);
                        p.next_action += seconds_of((0.8 + 0.4 * load.uniform()) / opt.steps_per_second);
                    } else if (p.my_turn) {
                        load.bowl(p);
                    } else {
                        p.next_action = Clock::time_point::max();
                    }
                }
                next = std::min(next, p.next_action);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            shared_pump(load, static_cast<int>(std::clamp<long long>(wait, 0, 5)));
        }
    };
    run_for(2.0);
    load.measuring = true;
    load.failures = 0;
    const double cpu_before = cpu_seconds(server.pid);
    const double own_before = cpu_seconds(::getpid());
    const auto start = Clock::now();
    run_for(opt.seconds);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds(server.pid) - cpu_before;
    // A generator near 1.0 reads late, and its lateness counts as latency.
    const double own_busy = (cpu_seconds(::getpid()) - own_before) / elapsed;
    load.measuring = false;

    std::vector<std::uint32_t> every(load.footstep_us);
    every.insert(every.end(), load.ball_us.begin(), load.ball_us.end());
    std::vector<std::uint32_t> arrivals(load.footstep_arrival_us);
    arrivals.insert(arrivals.end(), load.ball_arrival_us.begin(), load.ball_arrival_us.end());
    const double events = static_cast<double>(load.moves + load.throws);
    const double deliveries = static_cast<double>(every.size());
    double loadavg[3] = {0, 0, 0};
    ::getloadavg(loadavg, 3);
    std::printf("result scenario=shared transport=%s halls=%zu clients=%zu lanes=%zu walkers=%zu steps_per_s=%.1f ball_every_s=%.1f "
                "seconds=%.2f moves=%lu throws=%lu games_done=%lu deliveries=%.0f footstep_deliveries=%zu "
                "ball_deliveries=%zu server_cpu_s=%.2f server_busy=%.2f cpu_us_per_event=%.1f "
                "cpu_us_per_delivery=%.2f p50_ms=%.3f p99_ms=%.3f footstep_p99_ms=%.3f ball_p50_ms=%.3f "
                "ball_p99_ms=%.3f max_ms=%.3f arrival_p50_ms=%.3f arrival_p99_ms=%.3f "
                "arrival_footstep_p99_ms=%.3f arrival_ball_p99_ms=%.3f arrival_max_ms=%.3f "
                "generator_busy=%.2f loadavg=%.2f failures=%lu\n",
                opt.websocket ? "ws" : "tcp", halls, opt.clients, opt.lanes, opt.walkers, opt.steps_per_second, opt.ball_seconds, elapsed,
                static_cast<unsigned long>(load.moves), static_cast<unsigned long>(load.throws),
                static_cast<unsigned long>(load.games), deliveries, load.footstep_us.size(), load.ball_us.size(), cpu,
                cpu / elapsed, events > 0 ? cpu * 1e6 / events : 0.0, deliveries > 0 ? cpu * 1e6 / deliveries : 0.0,
                percentile_ms(every, 0.50), percentile_ms(every, 0.99), percentile_ms(load.footstep_us, 0.99),
                percentile_ms(load.ball_us, 0.50), percentile_ms(load.ball_us, 0.99), percentile_ms(every, 1.0),
                percentile_ms(arrivals, 0.50), percentile_ms(arrivals, 0.99),
                percentile_ms(load.footstep_arrival_us, 0.99), percentile_ms(load.ball_arrival_us, 0.99),
                percentile_ms(arrivals, 1.0), own_busy, loadavg[0], static_cast<unsigned long>(load.failures));
    std::fflush(stdout);
    load.leaving = true;
    for (auto& p : load.players) load.send(p, "{\"type\": \"bye\"}\n");
    if (opt.websocket) shared_pump(load, 100);
    for (auto& p : load.players) {
        if (p.ws) {
            beast::error_code ec;
            p.ws->ws.next_layer().next_layer().close(ec);
        } else {
            ::close(p.fd);
        }
    }
    server.stop();
    return load.failures == 0 ? 0 : 1;
}

// ---- the machine's floor -----------------------------------------------------
//
// What the kernel alone charges for one line to each of N listeners: N
// loopback connections, a writer on the server's CPU sending one 120-byte
// line to each in turn every 20 ms, a reader on the generator's CPU reading
// them all, with the same socket options and scheduling as the shared
// scenario. No hall code runs; the figures are the least any server using
// one TCP connection per player can spend on a broadcast here.

int run_floor(std::size_t listeners, double seconds, int server_cpu, int load_cpu) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("hall_load: floor listener");
        return 1;
    }
    std::vector<int> readers(listeners), writers(listeners);
    for (std::size_t i = 0; i < listeners; ++i) {
        readers[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(readers[i], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(readers[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("hall_load: floor connect");
            return 1;
        }
        writers[i] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::setsockopt(writers[i], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int buffer = 64 * 1024;  // as the hall sets it
        ::setsockopt(writers[i], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    ::close(listener);
    const std::size_t rounds = static_cast<std::size_t>(seconds / 0.02);
    const pid_t reader = ::fork();
    if (reader == 0) {
        pin_to_cpu(load_cpu);
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < listeners; ++i) {
            ::fcntl(readers[i], F_SETFL, ::fcntl(readers[i], F_GETFL) | O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, readers[i], &ev);
        }
        std::size_t lines = 0;
        const auto give_up = Clock::now() + seconds_of(seconds + 30.0);
        while (lines < listeners * rounds && Clock::now() < give_up) {
            epoll_event events[256];
            const int n = ::epoll_wait(ep, events, 256, 100);
            for (int k = 0; k < n; ++k) {
                char buf[4096];
                const ssize_t r = ::recv(readers[events[k].data.u64], buf, sizeof buf, MSG_DONTWAIT);
                for (ssize_t j = 0; j < r; ++j) lines += buf[j] == '\n';
            }
        }
        ::_exit(0);
    }
    pin_to_cpu(server_cpu);
    for (int fd : readers) ::close(fd);
    const std::string line = std::string(119, 'x') + "\n";
    std::vector<std::uint32_t> fanout_us;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    timespec c0{}, c1{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    for (std::size_t r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int fd : writers) ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        fanout_us.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20));
    }
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    int status = 0;
    ::waitpid(reader, &status, 0);
    for (int fd : writers) ::close(fd);
    const double cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) + static_cast<double>(c1.tv_nsec - c0.tv_nsec) * 1e-9;
    double loadavg[3] = {0, 0, 0};
    ::getloadavg(loadavg, 3);
    std::printf("result scenario=floor listeners=%zu broadcasts=%zu cpu_us_per_send=%.2f fanout_p50_ms=%.3f "
                "fanout_p99_ms=%.3f loadavg=%.2f\n",
                listeners, rounds, cpu * 1e6 / static_cast<double>(listeners * rounds), percentile_ms(fanout_us, 0.50),
                percentile_ms(fanout_us, 0.99), loadavg[0]);
    std::fflush(stdout);
    return 0;
}


// ---- the hall over WebSocket --------------------------------------------------

// The same walk-in, saturated status requests and leaving as the TCP hall
// target, by Beast clients on one thread, each with one request in flight.
//
// The clients read as the TCP players do: when a socket is readable, one
// receive takes all it holds (up to 16 KiB), and every whole message in it is
// then parsed by Beast's synchronous read, with no loop turn per message. A
// client reading its messages one asynchronous operation at a time (a posted
// completion each) spent more of the walk-in's N²/2 messages in its own loop
// than the server spent sending them, so it measured itself.
class ReceivedBytes {
public:
    using executor_type = net::ip::tcp::socket::executor_type;
    explicit ReceivedBytes(net::io_context& io) : socket_(io) {}
    executor_type get_executor() { return socket_.get_executor(); }
    net::ip::tcp::socket& next_layer() { return socket_; }

    // Receives what the socket holds (at most 16 KiB at a time), then calls
    // handler(error_code). Asio tries the receive at once before it waits,
    // as the TCP players' level-triggered epoll would report a socket with
    // bytes left: a bare wait for readability would miss bytes that came
    // between the last receive and the wait.
    template <class Handler>
    void async_receive(Handler handler) {
        constexpr std::size_t piece = 16384;
        // A buffer grown for a long message (a roster) is let go once read:
        // 2,000 clients each keeping one would hold a gigabyte.
        if (bytes_.size() == 0 && bytes_.capacity() > 2 * piece) bytes_.shrink_to_fit();
        socket_.async_read_some(bytes_.prepare(piece), [this, handler = std::move(handler)](beast::error_code ec,
                                                                                             std::size_t n) mutable {
            bytes_.commit(n);
            handler(ec);
        });
    }
    // Offers Beast the received bytes up to the end of the first whole data
    // message (with the control frames before it) or close frame; false when
    // none has fully arrived. Only the frame headers' lengths are looked at;
    // Beast parses and checks the frames themselves.
    bool offer_message() {
        const std::string_view rest(static_cast<const char*>(bytes_.data().data()), bytes_.size());
        std::size_t at = 0;
        while (rest.size() - at >= 2) {
            const auto b0 = static_cast<unsigned char>(rest[at]), b1 = static_cast<unsigned char>(rest[at + 1]);
            std::size_t header = 2, length = b1 & 0x7f;
            const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
            if (rest.size() - at < header + extra) return false;
            if (extra > 0) {
                length = 0;
                for (std::size_t i = 0; i < extra; ++i)
                    length = length << 8 | static_cast<unsigned char>(rest[at + 2 + i]);
            }
            header += extra + ((b1 & 0x80) != 0 ? 4 : 0);  // a server's frames are never masked
            if (rest.size() - at < header || rest.size() - at - header < length) return false;
            at += header + length;
            const unsigned opcode = b0 & 0x0f;
            if (opcode == 8 || (opcode < 8 && (b0 & 0x80) != 0)) {
                offered_ = at;
                return true;
            }
        }
        return false;
    }

    // Beast's synchronous reads take only what was offered.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        if (offered_ == 0) {
            ec = net::error::would_block;
            return 0;
        }
        ec = {};
        const std::size_t n = net::buffer_copy(buffers, net::buffer(bytes_.data().data(), offered_));
        bytes_.consume(n);
        offered_ -= n;
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        return socket_.write_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return socket_.write_some(buffers);
    }
    // Only the opening handshake reads and writes asynchronously; the hall
    // sends nothing before the hello, so its answer leaves nothing behind in
    // Beast's buffer.
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return socket_.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    net::ip::tcp::socket socket_;
    beast::flat_buffer bytes_;  // received, not yet taken by Beast
    std::size_t offered_ = 0;   // of those, what Beast may take now
};

void teardown(beast::role_type role, ReceivedBytes& s, beast::error_code& ec) {
    websocket::teardown(role, s.next_layer(), ec);
}
template <class Handler>
void async_teardown(beast::role_type role, ReceivedBytes& s, Handler&& handler) {
    websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

struct WsPlayer {
    explicit WsPlayer(net::io_context& io) : ws(io) {}
    websocket::stream<ReceivedBytes> ws;
    Clock::time_point sent_at;
    bool greeted = false, waiting = false, done = false;
};

struct WsLoad {
    net::io_context io{1};
    std::vector<std::unique_ptr<WsPlayer>> players;
    std::vector<std::uint32_t> rtt_us;
    std::uint16_t port = 0;
    std::size_t greeted = 0, gone = 0;
    std::uint64_t failures = 0;
    bool saturated = false, leaving = false;
    Clock::time_point last_read = Clock::now();
    // Each message is read whole and handled at once, so one buffer serves
    // every client, as the TCP players share one receive buffer.
    beast::flat_buffer received;

    void fail(WsPlayer& p) {
        if (p.done) return;
        p.done = true;
        ++gone;
        if (!leaving) ++failures;
    }
    // A request is a few dozen bytes: the socket takes it at once.
    void send(WsPlayer& p, std::string_view text) {
        p.sent_at = Clock::now();
        p.waiting = p.greeted;
        beast::error_code ec;
        p.ws.write(net::buffer(text.data(), text.size()), ec);
        if (ec) fail(p);
    }
    void on_message(WsPlayer& p, std::string_view message) {
        // As over TCP, only the replies are looked into for an error, not
        // the news of the hall (the roster, presence).
        const bool reply = is_hall_reply(message);
        if (reply && message.find("\"error\"") != std::string_view::npos) ++failures;
        if (!p.greeted && message.rfind("{\"type\": \"welcome\"", 0) == 0) {
            p.greeted = true;
            ++greeted;
        } else if (p.waiting && reply) {
            p.waiting = false;
            rtt_us.push_back(static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - p.sent_at).count()));
            if (saturated) send(p, "{\"type\": \"status_request\"}");
        }
    }
    void read(WsPlayer& p) {
        p.ws.next_layer().async_receive([this, &p](beast::error_code ec) {
            if (p.done) return;
            if (ec) return fail(p);
            last_read = Clock::now();
            while (!p.done && p.ws.next_layer().offer_message()) {
                p.ws.read(received, ec);
                if (ec) return fail(p);
                const auto data = received.cdata();
                on_message(p, std::string_view(static_cast<const char*>(data.data()), data.size()));
                received.consume(received.size());
            }
            if (!p.done) read(p);
        });
    }
    void start(std::size_t index) {
        WsPlayer& p = *players[index];
        net::ip::tcp::endpoint at(net::ip::make_address("127.0.0.1"), port);
        auto& socket = p.ws.next_layer().next_layer();
        socket.async_connect(at, [this, &p, &socket, index](beast::error_code ec) {
            if (ec) return fail(p);
            socket.set_option(net::ip::tcp::no_delay(true));
            p.ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", [this, &p, index](beast::error_code e) {
                if (e) return fail(p);
                send(p, "{\"type\": \"hello\", \"player_id\": \"bench-" + std::to_string(index) +
                            "\", \"name\": \"Jugador " + std::to_string(index) + "\"}");
                if (!p.done) read(p);
            });
        });
    }
};

// Connections that never greet, opened and closed in a crowd to make the
// hall hand its free heap back (it does once 1,000 have left): no news comes
// of them, so afterwards the resident memory is what the players in hold.
constexpr std::size_t kTrimCrowd = 1000;

long rss_after_trim(pid_t server, std::uint16_t port) {
    std::vector<int> fds;
    for (std::size_t i = 0; i < kTrimCrowd; ++i) fds.push_back(connect_nonblocking(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (int fd : fds) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    return rss_kib(server);
}

// The memory line's fields for the idle players after the trim.
std::string trimmed_fields(long rss_trimmed, long rss_empty, std::size_t clients) {
    if (rss_trimmed < 0) return "";
    char buf[128];
    std::snprintf(buf, sizeof buf, " rss_trimmed_kib=%ld bytes_per_idle_conn_trimmed=%.0f", rss_trimmed,
                  static_cast<double>(rss_trimmed - rss_empty) * 1024.0 / static_cast<double>(clients));
    return buf;
}

int run_ws_requests(const std::string& server_path, std::size_t clients, bool trim,
                    double saturated_seconds, int server_cpu, int load_cpu, bool lift_rate_limit,
                    const std::string& log_path) {
    const std::uint16_t port = free_port(), ws_port = free_port();
    pin_to_cpu(load_cpu);
    Server server;
    std::vector<std::string> extra = hall_layout(1, clients + 100);
    if (lift_rate_limit) extra.push_back("--no-rate-limit");
    if (!start_server(server, Target::hall, server_path, port, clients + kTrimCrowd + 100, server_cpu, extra, log_path,
                      ws_port)) {
        std::fprintf(stderr, "hall_load: server did not start\n");
        return 1;
    }
    const long rss_empty = rss_kib(server.pid);
    WsLoad load;
    load.port = ws_port;
    load.rtt_us.reserve(8'000'000);
    for (std::size_t i = 0; i < clients; ++i) load.players.push_back(std::make_unique<WsPlayer>(load.io));
    // Walk in, at most 256 connections greeting at a time. Each arrival is
    // news to everyone already in, one message each: the walk-in costs the
    // square of the crowd in messages, which these clients parse one by one
    // from what each socket holds.
    const auto walk_deadline = Clock::now() + std::chrono::seconds(1200);
    const auto walk_start = Clock::now();
    std::size_t started = 0;
    while (load.greeted + load.failures < clients && Clock::now() < walk_deadline) {
        while (started < clients && started - load.greeted - load.failures < 256) load.start(started++);
        // One batch of ready handlers (the TCP players' pump takes one
        // epoll_wait's worth), then the crowd is topped up again.
        load.io.run_one_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 256 && load.io.poll_one() > 0; ++i) {
        }
    }
    if (load.greeted != clients) {
        std::fprintf(stderr, "hall_load: only %zu of %zu websocket connections walked in (%lu failures)\n",
                     load.greeted, clients, static_cast<unsigned long>(load.failures));
        return 1;
    }
    const double walk_in_s = std::chrono::duration<double>(Clock::now() - walk_start).count();
    const auto settle = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settle) load.io.run_for(std::chrono::milliseconds(20));
    const long rss_idle = rss_kib(server.pid);
    long rss_trimmed = -1;
    if (trim) {
        // Everything the walk-in sent must be out of the hall first.
        const auto quiet_by = Clock::now() + std::chrono::seconds(300);
        while (Clock::now() - load.last_read < std::chrono::seconds(2) && Clock::now() < quiet_by)
            load.io.run_for(std::chrono::milliseconds(100));
        rss_trimmed = rss_after_trim(server.pid, ws_port);
    }

    long rss_loaded = -1;
    if (saturated_seconds > 0) {
        load.saturated = true;
        for (auto& p : load.players)
            if (!p->done) load.send(*p, "{\"type\": \"status_request\"}");
        const auto warm = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < warm) load.io.run_for(std::chrono::milliseconds(10));
        load.rtt_us.clear();
        const double cpu_before = cpu_seconds(server.pid);
        const auto start = Clock::now();
        const auto end = start + seconds_of(saturated_seconds);
        while (Clock::now() < end) load.io.run_for(std::chrono::milliseconds(10));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpu_seconds(server.pid) - cpu_before;
        load.saturated = false;
        const double n = static_cast<double>(load.rtt_us.size());
        std::printf("result target=hall-ws request=status clients=%zu phase=saturated requests=%zu seconds=%.2f "
                    "req_per_s=%.0f server_cpu_s=%.2f cpu_us_per_req=%.2f server_busy=%.2f p50_ms=%.3f "
                    "p99_ms=%.3f nice=0 sched=other failures=%lu\n",
                    clients, load.rtt_us.size(), elapsed, n / elapsed, cpu, n > 0 ? cpu * 1e6 / n : 0.0,
                    cpu / elapsed, percentile_ms(load.rtt_us, 0.50), percentile_ms(load.rtt_us, 0.99),
                    static_cast<unsigned long>(load.failures));
        std::fflush(stdout);
        rss_loaded = rss_kib(server.pid);
        const auto drained = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < drained && std::any_of(load.players.begin(), load.players.end(),
                                                     [](const auto& p) { return p->waiting && !p->done; }))
            load.io.run_for(std::chrono::milliseconds(10));
    }

    load.leaving = true;
    for (auto& p : load.players)
        if (!p->done) load.send(*p, "{\"type\": \"bye\"}");
    const auto out_deadline = Clock::now() + std::chrono::seconds(10);
    while (load.gone < clients && Clock::now() < out_deadline) load.io.run_for(std::chrono::milliseconds(50));
    load.players.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const long rss_left = rss_kib(server.pid);
    std::printf("memory target=hall-ws clients=%zu rss_empty_kib=%ld rss_idle_kib=%ld rss_loaded_kib=%ld "
                "rss_after_leave_kib=%ld bytes_per_idle_conn=%.0f walk_in_s=%.1f%s\n",
                clients, rss_empty, rss_idle, rss_loaded, rss_left,
                static_cast<double>(rss_idle - rss_empty) * 1024.0 / static_cast<double>(clients), walk_in_s,
                trimmed_fields(rss_trimmed, rss_empty, clients).c_str());
    server.stop();
    return load.failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string server_path, target_name = "hall", request_name = "status", log_path, scenario = "requests",
                transport_name = "tcp";
    SharedOptions shared;
    std::size_t clients = 100, hold = 0, halls = 1, hall_players = 0;
    bool trim = false;
    double saturated_seconds = 5.0, paced_seconds = 0.0, paced_rate = 2.0;
    int server_cpu = 0, load_cpu = 1, nice = 0;
    bool fifo = false, lift_rate_limit = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--server") server_path = v;
        else if (a == "--target") target_name = v;
        else if (a == "--request") request_name = v;
        else if (a == "--clients") clients = std::strtoul(v, nullptr, 10);
        else if (a == "--hold-open") hold = std::strtoul(v, nullptr, 10);
        else if (a == "--trim") trim = std::string_view(v) == "1";
        else if (a == "--saturated-seconds") saturated_seconds = std::atof(v);
        else if (a == "--paced-seconds") paced_seconds = std::atof(v);
        else if (a == "--paced-rate") paced_rate = std::atof(v);
        else if (a == "--server-cpu") server_cpu = std::atoi(v);
        else if (a == "--load-cpu") load_cpu = std::atoi(v);
        else if (a == "--server-log") log_path = v;
        else if (a == "--nice") nice = std::atoi(v);
        else if (a == "--fifo") fifo = std::string_view(v) == "1";
        else if (a == "--lift-rate-limit") lift_rate_limit = std::string_view(v) == "1";
        else if (a == "--scenario") scenario = v;
        else if (a == "--lanes") shared.lanes = std::strtoul(v, nullptr, 10);
        else if (a == "--walkers") shared.walkers = std::strtoul(v, nullptr, 10);
        else if (a == "--steps-per-second") shared.steps_per_second = std::atof(v);
        else if (a == "--ball-seconds") shared.ball_seconds = std::atof(v);
        else if (a == "--seconds") shared.seconds = std::atof(v);
        else if (a == "--halls") halls = std::strtoul(v, nullptr, 10);
        else if (a == "--transport") shared.websocket = std::string_view(v) == "ws", transport_name = v;
        else if (a == "--hall-players") hall_players = std::strtoul(v, nullptr, 10);
        else server_path.clear(), i = argc;  // unknown option: show the usage
    }
    const bool valid = !server_path.empty() &&
                       (target_name == "hall" || target_name == "hall-ws" || target_name == "redis") &&
                       (request_name == "status" || request_name == "lanes") && clients > 0 && clients <= 20000 &&
                       saturated_seconds >= 0 && saturated_seconds <= 60 && paced_seconds >= 0 &&
                       paced_seconds <= 60 && paced_rate > 0 && paced_rate <= 100 && hold <= 20000 && nice >= -20 &&
                       nice <= 19 && (scenario == "requests" || scenario == "shared" || scenario == "floor") && shared.lanes <= 5000 &&
                       shared.steps_per_second > 0 && shared.steps_per_second <= 10 && shared.ball_seconds >= 0.5 &&
                       shared.seconds > 0 && shared.seconds <= 120 && halls >= 1 && halls <= 10000 &&
                       (transport_name == "tcp" || transport_name == "ws");
    if (!valid) {
        std::fprintf(stderr,
                     "uso: hall_load --target hall|hall-ws|redis --server PATH [--clients N<=20000]\n"
                     "         [--saturated-seconds S<=60] [--paced-seconds S<=60] [--paced-rate R]\n"
                     "         [--request status|lanes] [--server-cpu C] [--load-cpu C]\n"
                     "         [--server-log FILE] [--nice N] [--fifo 0|1] [--lift-rate-limit 0|1]\n"
                     "         [--trim 0|1] [--halls H] [--hall-players P]\n"
                     "     hall_load --hold-open N --server PATH\n"
                     "     hall_load --scenario shared --server PATH [--clients N] [--lanes L] [--walkers W]\n"
                     "         [--steps-per-second R] [--ball-seconds S] [--seconds S] [--halls H]\n"
                     "         [--transport tcp|ws]\n"
                     "     hall_load --scenario floor --server PATH [--clients N] [--seconds S]\n");
        return 2;
    }
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < static_cast<rlim_t>(std::max(clients, hold)) + 64) {
        std::fprintf(stderr, "hall_load: descriptor limit %lu too low\n", static_cast<unsigned long>(lim.rlim_cur));
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (nice != 0 && ::setpriority(PRIO_PROCESS, 0, nice) != 0) {
        std::perror("hall_load: setpriority");
        return 2;
    }
    if (fifo) {
        sched_param param{};
        param.sched_priority = 1;
        if (::sched_setscheduler(0, SCHED_FIFO, &param) != 0) {
            std::perror("hall_load: sched_setscheduler");
            return 2;
        }
    }
    if (hold > 0) return hold_open(server_path, hold, server_cpu, load_cpu);
    if (scenario == "floor") return run_floor(clients, shared.seconds, server_cpu, load_cpu);
    if (scenario == "shared") {
        shared.clients = clients;
        shared.halls = halls;
        return run_shared(server_path, shared, server_cpu, load_cpu, log_path);
    }

    if (target_name == "hall-ws") {
        if (paced_seconds > 0 || request_name != "status")
            std::fprintf(stderr, "hall_load: over websocket only saturated status requests are measured\n");
        return run_ws_requests(server_path, clients, trim, saturated_seconds, server_cpu, load_cpu,
                               lift_rate_limit, log_path);
    }
    const Target target = target_name == "hall" ? Target::hall : Target::redis;
    const Protocol proto(target, request_name == "lanes" ? RequestKind::lanes : RequestKind::status);
    const std::uint16_t port = free_port();
    pin_to_cpu(load_cpu);
    Server server;
    // The benchmark drives each connection far beyond a player's pace.
    std::vector<std::string> extra;
    if (target == Target::hall) {
        extra = hall_layout(halls, hall_players > 0 ? hall_players : clients + 100);
        if (lift_rate_limit) extra.push_back("--no-rate-limit");
    }
    if (!start_server(server, target, server_path, port, clients + kTrimCrowd + 100, server_cpu, extra, log_path)) {
        std::fprintf(stderr, "hall_load: server did not start\n");
        return 1;
    }
    const long rss_empty = rss_kib(server.pid);

    Load load(proto);
    load.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    load.players.resize(clients);
    load.rtt_us.reserve(8'000'000);

    // Walk in, at most 256 connections greeting at a time (a crowd of
    // thousands on a busy machine takes minutes).
    const auto walk_deadline = Clock::now() + std::chrono::seconds(300);
    const auto walk_start = Clock::now();
    std::size_t started = 0;
    while (load.greeted + load.failures < clients && Clock::now() < walk_deadline) {
        while (started < clients && started - load.greeted - load.failures < 256) {
            Player& p = load.players[started];
            p.fd = connect_nonblocking(port);
            epoll_event ev{};
            ev.events = EPOLLOUT;
            ev.data.u64 = started;
            ::epoll_ctl(load.epoll_fd, EPOLL_CTL_ADD, p.fd, &ev);
            ++started;
        }
        pump(load, 100);
    }
    if (load.greeted != clients) {
        std::fprintf(stderr, "hall_load: only %zu of %zu connections walked in (%lu failures)\n", load.greeted,
                     clients, static_cast<unsigned long>(load.failures));
        return 1;
    }
    const double walk_in_s = std::chrono::duration<double>(Clock::now() - walk_start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long rss_idle = rss_kib(server.pid);
    long rss_trimmed = -1;
    if (trim && target == Target::hall) {
        const auto quiet_by = Clock::now() + std::chrono::seconds(300);
        while (Clock::now() - load.last_read < std::chrono::seconds(2) && Clock::now() < quiet_by) pump(load, 100);
        rss_trimmed = rss_after_trim(server.pid, port);
    }

    auto report = [&](const char* phase, double elapsed, double cpu, const std::vector<std::uint32_t>& rtt,
                      const std::string& extra_fields) {
        const double n = static_cast<double>(rtt.size());
        std::printf("result target=%s request=%s clients=%zu phase=%s requests=%zu seconds=%.2f req_per_s=%.0f "
                    "server_cpu_s=%.2f cpu_us_per_req=%.2f server_busy=%.2f p50_ms=%.3f p99_ms=%.3f%s "
                    "nice=%d sched=%s failures=%lu\n",
                    target_name.c_str(), target == Target::redis ? "ping" : request_name.c_str(), clients, phase,
                    rtt.size(), elapsed, n / elapsed, cpu, n > 0 ? cpu * 1e6 / n : 0.0, cpu / elapsed,
                    percentile_ms(rtt, 0.50), percentile_ms(rtt, 0.99), extra_fields.c_str(), nice,
                    fifo ? "fifo" : "other", static_cast<unsigned long>(load.failures));
        std::fflush(stdout);
    };
    auto drain = [&] {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (load.waiting > 0 && Clock::now() < deadline) pump(load, 10);
    };

    long rss_loaded = -1;
    if (saturated_seconds > 0) {
        load.phase = Phase::saturated;
        for (auto& p : load.players)
            if (p.step != Step::done) send_request(load, p);
        // Half a second of warm-up, then the measured stretch.
        const auto warm = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < warm) pump(load, 10);
        load.rtt_us.clear();
        const double cpu_before = cpu_seconds(server.pid);
        const auto start = Clock::now();
        const auto end = start + seconds_of(saturated_seconds);
        while (Clock::now() < end) pump(load, 10);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpu_seconds(server.pid) - cpu_before;
        report("saturated", elapsed, cpu, load.rtt_us, "");
        rss_loaded = rss_kib(server.pid);
        load.phase = Phase::paced;  // no follow-up requests
        drain();
    }

    if (paced_seconds > 0) {
        load.phase = Phase::paced;
        load.rtt_us.clear();
        const double period = 1.0 / (paced_rate * static_cast<double>(clients));  // seconds between sends
        const double cpu_before = cpu_seconds(server.pid);
        const auto start = Clock::now();
        const auto end = start + seconds_of(paced_seconds);
        std::uint64_t sends = 0, skipped = 0;
        while (Clock::now() < end) {
            const auto now = Clock::now();
            while (start + seconds_of(period * static_cast<double>(sends)) <= now) {
                Player& p = load.players[sends % clients];
                ++sends;
                if (p.step != Step::idle) {
                    ++skipped;  // still waiting for its previous reply
                    continue;
                }
                send_request(load, p);
            }
            const auto next = start + seconds_of(period * static_cast<double>(sends));
            const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            pump(load, static_cast<int>(std::clamp<long long>(wait_ms, 0, 10)));
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpu_seconds(server.pid) - cpu_before;
        drain();
        char fields[96];
        std::snprintf(fields, sizeof fields, " rate_per_conn=%.1f skipped=%lu", paced_rate,
                      static_cast<unsigned long>(skipped));
        report("paced", elapsed, cpu, load.rtt_us, fields);
    }

    // Everyone leaves: the hall is told bye and closes; redis connections
    // are simply closed.
    load.phase = Phase::leaving;
    for (auto& p : load.players) {
        if (p.step == Step::done) continue;
        if (target == Target::hall && send_all(p.fd, "{\"type\": \"bye\"}\n")) {
            p.step = Step::leaving;
        } else {
            ::close(p.fd);
            p.fd = -1;
            p.step = Step::done;
            ++load.gone;
        }
    }
    const auto out_deadline = Clock::now() + std::chrono::seconds(10);
    while (load.gone < clients && Clock::now() < out_deadline) pump(load, 50);
    for (auto& p : load.players)
        if (p.fd >= 0) ::close(p.fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const long rss_left = rss_kib(server.pid);
    std::printf("memory target=%s clients=%zu halls=%zu rss_empty_kib=%ld rss_idle_kib=%ld rss_loaded_kib=%ld "
                "rss_after_leave_kib=%ld bytes_per_idle_conn=%.0f walk_in_s=%.1f%s\n",
                target_name.c_str(), clients, target == Target::hall ? halls : 0, rss_empty, rss_idle, rss_loaded,
                rss_left, static_cast<double>(rss_idle - rss_empty) * 1024.0 / static_cast<double>(clients),
                walk_in_s, trimmed_fields(rss_trimmed, rss_empty, clients).c_str());
    server.stop();
    return load.failures == 0 ? 0 : 1;
}
