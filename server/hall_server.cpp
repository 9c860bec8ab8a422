/*
 * Runs the hall server on one Asio io_context: a raw TCP port and a WebSocket port are accepted in
 * batches, accepted peers are kept in the connections map, and epoll readiness on the poller
 * descriptor is handed to each Peer's on_events. Timers drive deadline sweeps, keep-alive pings,
 * memory release, delayed news flushing and, when a directory is configured, fleet heartbeats.
 * Output is gathered into per-connection outboxes listed in dirty and written by flush_outboxes,
 * which most handlers call before clearing retired, the list that keeps closed peers alive until
 * their turn ends. Handlers hold shared_from_this and check stopped, so work still queued after
 * stop() does nothing.
 */
#include "hall_server.h"
#include "arena_thread.h"
#include "hall_server_impl.h"
#include "http_session.h"
#include "tcp_connection.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>

namespace hall {

using boost::asio::ip::tcp;

namespace {

// Reads the resident field of /proc/self/statm, counted in pages, and turns it into KiB; -1 means
// it could not be read. E.g. 3000 pages of 4096 bytes give 3000 * 4 = 12000 KiB.
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = -1;
    statm >> size >> resident;
    return resident < 0 ? -1 : resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string errno_text(int e) { return std::system_category().message(e); }

// Connections taken from a port in one turn of the loop (see accept_ready()).
constexpr std::size_t kAcceptBatch = 256;

}  // namespace

// The state is built from the configured halls, lanes and players per hall; the epoll descriptor
// is created here and a failure throws, so no Impl exists without a poller.
HallServer::Impl::Impl(boost::asio::io_context& context, HallServerOptions opts, std::ostream* log_stream)
    : io(context),
      options(std::move(opts)),
      limits(options.limits),
      state(HallPlan{options.halls, options.lanes, options.hall_players}),
      web(options.web_root),
      read_buffer(64 * 1024),
      poller(context),
      beat_timer(context),
      drain_timer(context),
      log(log_stream),
      acceptor(context),
      ws_acceptor(context),
      retry(context),
      ws_retry(context),
      sweep_timer(context),
      keep_alive_timer(context),
      release_timer(context),
      news_timer(context) {
    // Hands this Impl to the state as both its outbox and its fleet, so the state's news and
    // cross-server requests come back into the members below.
    state.set_outbox(this);
    state.set_fleet(this);
    state.set_server_name(options.fleet.server_name);
    // make_address throws on a string that is not an IP address, so a bad trusted_proxies entry
    // stops construction.
    for (const auto& proxy : options.trusted_proxies) trusted.push_back(boost::asio::ip::make_address(proxy));
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "epoll_create1");
    poller.assign(fd);
}

void HallServer::Impl::start() {
    // Both acceptors are set non-blocking, so the ready handlers can accept until the queue
    // reports would-block instead of parking in accept.
    tcp::endpoint endpoint(boost::asio::ip::make_address(options.host), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(boost::asio::socket_base::max_listen_connections);
    acceptor.non_blocking(true);
    tcp::endpoint ws_endpoint(boost::asio::ip::make_address(options.host), options.ws_port);
    ws_acceptor.open(ws_endpoint.protocol());
    ws_acceptor.set_option(tcp::acceptor::reuse_address(true));
    ws_acceptor.bind(ws_endpoint);
    ws_acceptor.listen(boost::asio::socket_base::max_listen_connections);
    ws_acceptor.non_blocking(true);  // ws_accept_ready() takes what is waiting
    // Read back after bind, so a configured port of 0 reports the port the system picked, and the
    // public addresses below use it.
    tcp_port = acceptor.local_endpoint().port();
    websocket_port = ws_acceptor.local_endpoint().port();
    const FleetOptions& fleet = options.fleet;
    char host[256] = "";
    // host starts zeroed and gethostname gets one byte less than its size, so the name stays
    // terminated; if the call fails the name is hall.
    if (::gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "hall");
    // Without a configured id the server calls itself host:port, e.g. box7:4000.
    self_id = fleet.server_id.empty() ? std::string(host) + ":" + std::to_string(tcp_port) : fleet.server_id;
    public_tcp = fleet.public_tcp.empty() ? options.host + ":" + std::to_string(tcp_port) : fleet.public_tcp;
    public_ws = fleet.public_ws.empty() ? "ws://" + options.host + ":" + std::to_string(websocket_port) + "/"
                                        : fleet.public_ws;
    if (!fleet.directory.empty()) {
        std::string redis_host;
        int redis_port = 0;
        if (!parse_redis_url(fleet.directory, redis_host, redis_port))
            throw std::invalid_argument("not a redis://host:port address: " + fleet.directory);
        // Directory callbacks reach the loop through this poster; the weak pointer and the stopped
        // test turn a callback that arrives after stop or destruction into nothing.
        std::weak_ptr<Impl> weak = weak_from_this();
        directory = std::make_unique<HallDirectory>(
            redis_host, redis_port,
            [weak, &context = io](std::function<void()> job) {
                boost::asio::post(context, [weak, job = std::move(job)] {
                    if (auto self = weak.lock(); self && !self->stopped) job();
                });
            },
            log);
        log_line(0, "-", "in the fleet as " + self_id + " (" + public_tcp + ", " + public_ws + ")");
    }
    // Only after the ports are open and the directory made are the accept waits, the epoll wait,
    // the two periodic timers and the first heartbeat started.
    ws_accept();
    wait_for_players();
    wait_for_events();
    arm_sweep();
    arm_keep_alive();
    beat();
}

// ---- the fleet -----------------------------------------------------------------

DirectoryServer HallServer::Impl::self_entry() const {
    // Hall numbers start at 1; each hall reports its players, free lanes, the shared capacity, and
    // full as the opposite of has_room.
    DirectoryServer self{self_id, public_tcp, public_ws, {}};
    for (std::size_t i = 0; i < state.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const HallState& h = *state.hall(number);
        self.halls.push_back({number, state.display_name(number), static_cast<int>(h.player_count()),
                              static_cast<int>(h.free_lane_count()), static_cast<int>(state.capacity()),
                              !state.has_room(h)});
    }
    return self;
}

void HallServer::Impl::beat() {
    // Without a directory, or while draining, no heartbeat is sent: the ready hook is only fired,
    // once, and the timer is not rearmed.
    if (stopped) return;
    if (directory == nullptr || draining) {
        // On the loop, as every hook: not inside the constructor.
        if (!told_ready) {
            told_ready = true;
            boost::asio::post(io, [self = shared_from_this()] {
                if (self->options.hooks.ready && !self->stopped) self->options.hooks.ready();
            });
        }
        return;
    }
    // Whether the directory answers or not, the first answer fires the ready hook; a failed beat
    // clears the held halls and the fleet view rather than keeping stale ones.
    directory->heartbeat(self_entry(), options.fleet.ttl, [self = shared_from_this()](HallDirectory::Beat got) {
        if (self->draining) return;
        if (got.ok) {
            self->state.set_held(std::move(got.held));
            self->set_fleet_view(std::move(got.fleet));
        } else {
            // Out of reach: the other servers' halls cannot be held either.
            self->state.set_held({});
            self->set_fleet_view({});
        }
        if (!self->told_ready) {
            self->told_ready = true;
            if (self->options.hooks.ready) self->options.hooks.ready();
        }
    });
    // The heartbeat period is in fractional seconds, e.g. 2.5 becomes 2500 ms; the timer is
    // rearmed at once, not after the directory answers.
    beat_timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.fleet.heartbeat)));
    beat_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) self->beat();
    });
}

void HallServer::Impl::set_fleet_view(std::vector<DirectoryServer> view) {
    // The vector is kept whole because reserve() looks servers and halls up in it.
    fleet_view = std::move(view);
    // The other servers' entries change once a heartbeat, the list is asked
    // on every visit: they are written once here, spliced in on each ask.
    std::vector<const DirectoryServer*> others;
    for (const auto& server : fleet_view)
        if (server.id != self_id) others.push_back(&server);
    // Sorted by id so the other servers' halls come in the same order on every list.
    std::sort(others.begin(), others.end(), [](auto* a, auto* b) { return a->id < b->id; });
    others_entries.clear();
    for (const DirectoryServer* server : others)
        for (const DirectoryHall& h : server->halls) {
            Message entry = Message::object();
            entry["hall"] = h.hall;
            entry["name"] = h.name;
            entry["players"] = h.players;
            entry["free_lanes"] = h.free_lanes;
            entry["full"] = h.full;
            entry["server"] = server->id;
            // Each entry carries its own leading comma and space, so the string can be pasted
            // straight after the server's own entries.
            others_entries += ", " + serialize(entry);
        }
}

std::string HallServer::Impl::fleet_list_line() {
    std::string line = to_line(MessageBuilder("halls").with("halls", state.list(self_id)).message());
    // "...]}\n": the others go before the list's closing bracket.
    line.insert(line.size() - 3, others_entries);
    return line;
}

// Brings an asynchronous answer back to a connection: if it has gone, or has no session, the
// answer is dropped; otherwise the session's output and events are sent and logged, and the turn
// ends as any other.
void HallServer::Impl::resume(ConnectionId who, const std::function<void(HallSession&, HallSession::Result&)>& answer) {
    auto it = connections.find(who);
    if (it == connections.end() || it->second->session() == nullptr) return;
    HallSession::Result out;
    answer(*it->second->session(), out);
    for (const auto& event : out.events) log_line(who, "-", event);
    if (!out.output.empty()) deliver(who, out.output, false);
    flush_outboxes();
    retired.clear();
}

void HallServer::Impl::reserve(ConnectionId who, const std::string& server, int hall) {
    HallSession::Elsewhere where;
    where.server = server;
    where.hall = hall;
    where.status = "no_such_hall";
    for (const auto& entry : fleet_view)
        if (entry.id == server)
            for (const auto& h : entry.halls)
                if (h.hall == hall) {
                    where.name = h.name;
                    where.tcp = entry.tcp;
                    where.ws = entry.ws;
                }
    auto answer = [self = shared_from_this(), who](const HallSession::Elsewhere& told) {
        self->resume(who, [&](HallSession& session, HallSession::Result& out) { session.moved_elsewhere(told, out); });
    };
    // An unknown hall, no directory, or draining answers without asking anyone, but still posted,
    // so the session always gets its answer on a later turn and never inside the call.
    if (directory == nullptr || where.name.empty() || draining) {
        // Answered on a later turn, as the directory's answers are.
        boost::asio::post(io, [answer, where] { answer(where); });
        return;
    }
    directory->reserve(server, hall, options.fleet.ticket_hold,
                       [answer, where](std::string status, std::string ticket) mutable {
                           where.status = std::move(status);
                           where.ticket = std::move(ticket);
                           answer(where);
                       });
}

void HallServer::Impl::redeem(ConnectionId who, const std::string& ticket) {
    // The directory's answer is a hall number; 0 is what the session gets without a directory or
    // while draining.
    auto answer = [self = shared_from_this(), who](int hall) {
        self->resume(who, [&](HallSession& session, HallSession::Result& out) {
            session.ticket_checked(hall, monotonic_seconds(), out);
        });
    };
    if (directory == nullptr || draining) {
        boost::asio::post(io, [answer] { answer(0); });
        return;
    }
    directory->redeem(self_id, ticket, answer);
}

void HallServer::Impl::joined(ConnectionId who, const std::string& player_id) {
    if (options.hooks.player_joined) options.hooks.player_joined(who, player_id);
}

void HallServer::Impl::left(ConnectionId who, const std::string& player_id) {
    if (options.hooks.player_left) options.hooks.player_left(who, player_id);
}

// Scans every lane of every hall and stops at the first game still in progress.
bool HallServer::Impl::shared_games_under_way() {
    for (std::size_t i = 0; i < state.size(); ++i) {
        HallState& h = *state.hall(static_cast<int>(i + 1));
        for (int lane : h.lanes())
            if (h.game_in_progress(lane)) return true;
    }
    return false;
}

void HallServer::Impl::log_line(ConnectionId id, const std::string& peer, const std::string& text) {
    if (log == nullptr) return;
    // One write per line so lines of a busy server never interleave.
    std::string line = "ecopista-hall: conn " + std::to_string(id) + " " + peer + ": " + text + "\n";
    log->write(line.data(), static_cast<std::streamsize>(line.size()));
    log->flush();
}

// Applies the caps in order. E.g. with max_connections 1000 and refusing_slack 50, a WebSocket
// newcomer at 1050 open connections is dropped unheard; at 1000 players open any newcomer gets the
// hall-full text. Only then, if count is set, is its address counted.
Admission HallServer::Impl::admit(ConnectionId id, const std::string& address, const std::string& peer,
                                  bool told_at_once, bool count) {
    Admission verdict;
    if (!told_at_once && connections.size() >= limits.max_connections + limits.refusing_slack) {
        log_line(id, peer, "refused (hall full), dropped");
        verdict.drop = true;
        return verdict;
    }
    if (players_open() >= limits.max_connections) {
        log_line(id, peer, "refused (hall full)");
        verdict.refusal = kHallFullText;
        return verdict;
    }
    // A peer that is not counted (one behind a trusted proxy) skips the per-address cap here.
    if (!count) return verdict;
    verdict.counted = true;
    if (count_address(id, address, peer)) return verdict;
    verdict.refusal = kTooManyFromAddressText;
    // With max_per_address 4, WebSocket connections 5 to 8 from one address stay counted and are
    // told why; the 9th pushes open to 9, above 8, and is uncounted and dropped. A TCP refusal is
    // always uncounted at once, since it is closed right after.
    if (told_at_once || addresses[address].open > 2 * limits.max_per_address) {
        // Not kept: told at once, or not even that.
        auto it = addresses.find(address);
        if (--it->second.open == 0) addresses.erase(it);
        verdict.counted = false;
        verdict.drop = !told_at_once;
    }
    return verdict;
}

// Counts the connection first and then tests it; a cap of 0 means no limit. Only the first refusal
// is logged until the entry is erased, which happens when its count returns to zero.
bool HallServer::Impl::count_address(ConnectionId id, const std::string& address, const std::string& peer) {
    auto& entry = addresses[address];
    ++entry.open;
    if (limits.max_per_address == 0 || entry.open <= limits.max_per_address) return true;
    if (!entry.refusal_logged) {
        entry.refusal_logged = true;
        log_line(id, peer,
                 "refused: more than " + std::to_string(limits.max_per_address) + " connections from " + address +
                     " (further refusals of this address are not logged while it has connections open)");
    }
    return false;
}

void HallServer::Impl::adopt(std::shared_ptr<Peer> peer) {
    const ConnectionId id = peer->id();
    connections.emplace(id, std::move(peer));
    // peak_connections is the high-water mark that forget() compares against to decide on
    // releasing memory.
    peak_connections = std::max(peak_connections, connections.size());
}

// Puts a new peer under an existing id; the old one goes to retired, so it lives until the current
// turn ends even though the map no longer holds it.
void HallServer::Impl::hand_over(std::shared_ptr<Peer> next) {
    auto& slot = connections[next->id()];
    retired.push_back(std::move(slot));
    slot = std::move(next);
}

// Undoes what admit recorded: the address count if it was counted, and the refusing count if it
// was told a refusal.
void HallServer::Impl::closed(const Peer& peer, const std::string& address, const Admission& admission) {
    if (admission.counted) {
        auto it = addresses.find(address);
        if (it != addresses.end() && --it->second.open == 0) addresses.erase(it);
    }
    if (admission.refusal != nullptr) --refusing;
    forget(peer.id());
}

bool HallServer::Impl::is_trusted_proxy(const boost::asio::ip::address& peer) const {
    return std::find(trusted.begin(), trusted.end(), peer) != trusted.end();
}

void HallServer::Impl::wait_for_players() {
    if (stopped) return;
    // Waits for readiness rather than for an accept, so accept_ready can take the whole queue with
    // accept4 itself.
    acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
        if (self->stopped || ec == boost::asio::error::operation_aborted) return;
        self->accept_ready();
    });
}

void HallServer::Impl::accept_ready() {
    // A crowd arriving at once is let in a batch at a time, between turns of
    // serving those already in.
    for (std::size_t i = 0; i < kAcceptBatch; ++i) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        // The new descriptor is non-blocking and close-on-exec from the start, with no extra fcntl
        // calls.
        const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&addr), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted or aborted accept is retried, but still uses up one of the batch's
            // slots.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // Out of descriptors or memory: back off briefly instead of
            // spinning on a listen queue that cannot be served.
            log_line(0, "-", "accept failed: " + errno_text(errno));
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([self = shared_from_this()](const boost::system::error_code& timer_error) {
                if (!timer_error) self->wait_for_players();
            });
            return;
        }
        std::string peer = "?";
        std::string address = "?";
        // If the family is neither IPv4 nor IPv6, or inet_ntop fails, the peer and address stay
        // "?", and all such peers share one address count.
        char host[INET6_ADDRSTRLEN] = "";
        if (addr.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
            if (::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host))
                peer = (address = host) + ":" + std::to_string(ntohs(a->sin_port));
        } else if (addr.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
            if (::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host))
                peer = (address = host) + ":" + std::to_string(ntohs(a->sin6_port));
        }
        const ConnectionId id = next_id++;
        // TCP peers are told at once: the refusal goes out as one non-blocking send, whatever part
        // of it fits, and the descriptor is closed without becoming a connection.
        const Admission verdict = admit(id, address, peer, true, true);
        if (verdict.refusal != nullptr) {
            const std::string line = to_line(MessageBuilder("error").with("message", verdict.refusal).message());
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto conn = std::make_shared<TcpConnection>(*this, fd, id, std::move(peer), std::move(address), verdict);
        // The raw pointer is taken before the shared pointer moves into the map, so start() runs
        // on a connection that is already adopted.
        TcpConnection* raw = conn.get();
        adopt(std::move(conn));
        raw->start();
    }
    retired.clear();
    // A full batch also ends here, and the next wait fires at once if more are queued, letting
    // other handlers run in between.
    wait_for_players();
}

void HallServer::Impl::ws_accept() {
    if (stopped) return;
    ws_acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
        if (self->stopped || ec == boost::asio::error::operation_aborted) return;
        self->ws_accept_ready();
    });
}

// As on the TCP port, every connection waiting is taken in one turn (up to
// a batch): an accept per handler would let one newcomer in per pass of the
// loop, and a crowd would reach the hall a few at a time, each few costing
// everyone a send of the news.
void HallServer::Impl::ws_accept_ready() {
    // Accepted on the socket arena's thread, so that Asio's state of each
    // socket is made there (see socket_arena()); the vector keeps its room
    // from turn to turn and allocates nothing there.
    ws_accepted.reserve(kAcceptBatch);
    // Cleared on the loop's thread before the arena fills it again.
    ws_accepted.clear();
    boost::system::error_code failure;
    socket_arena().make([&] {
        while (ws_accepted.size() < kAcceptBatch) {
            boost::system::error_code ec;
            tcp::socket socket = ws_acceptor.accept(ec);
            // Interrupted or aborted accepts are retried; would-block ends the batch; any other
            // error stops it and is remembered for the back-off below.
            if (ec == boost::asio::error::interrupted || ec == boost::asio::error::connection_aborted) continue;
            if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) break;
            if (ec) {
                failure = ec;
                break;
            }
            ws_accepted.push_back(std::move(socket));
        }
        return true;
    });
    for (tcp::socket& socket : ws_accepted) {
        boost::system::error_code remote_error;
        const auto remote = socket.remote_endpoint(remote_error);
        // A socket whose peer has already gone is skipped and closes at the clear below.
        if (remote_error) continue;
        std::string address = remote.address().to_string();
        std::string peer = address + ":" + std::to_string(remote.port());
        const ConnectionId id = next_id++;
        // Past the caps a newcomer is still told why, over the protocol it
        // speaks, once it has said which. Behind a trusted proxy its address
        // is known only from its request.
        const Admission verdict = admit(id, address, peer, false, !is_trusted_proxy(remote.address()));
        // A dropped newcomer is never adopted; its socket closes with the others at the clear.
        if (verdict.drop) continue;
        // Gone once the upgrade is read: made with the passing things.
        auto conn = passing_arena().make([&] {
            return std::make_shared<HttpSession>(shared_from_this(), std::move(socket), id, std::move(peer),
                                                 std::move(address), verdict);
        });
        // Refused WebSocket peers are kept until they can be told why; the refusing count they add
        // is taken back in closed().
        if (verdict.refusal != nullptr) refusing_one();
        adopt(conn);
        conn->start();
    }
    // Sockets dropped above close here, on the loop's thread.
    ws_accepted.clear();
    retired.clear();
    // Sockets accepted before the failure are served first; only then does the port rest for 100
    // ms before waiting again.
    if (failure) {
        // Out of descriptors or memory: back off briefly.
        log_line(0, "-", "accept failed on the websocket port: " + failure.message());
        ws_retry.expires_after(std::chrono::milliseconds(100));
        ws_retry.async_wait([self = shared_from_this()](const boost::system::error_code& timer_error) {
            if (!timer_error) self->ws_accept();
        });
        return;
    }
    ws_accept();
}

void HallServer::Impl::wait_for_events() {
    if (stopped) return;
    poller.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                      [self = shared_from_this()](const boost::system::error_code& ec) {
                          // Any error, including the poller being closed by stop(), ends the loop
                          // of waits.
                          if (self->stopped || ec) return;
                          self->serve_events();
                      });
}

void HallServer::Impl::serve_events() {
    epoll_event events[256];
    // A zero time-out never blocks: at most 256 events are taken per turn, and any left keep the
    // poller readable for the next wait.
    const int n = ::epoll_wait(poller.native_handle(), events, 256, 0);
    // Each registered descriptor's data.ptr holds its Peer, so a Peer must stay alive while its
    // descriptor can still report events.
    for (int i = 0; i < n; ++i) static_cast<Peer*>(events[i].data.ptr)->on_events(events[i].events);
    flush_outboxes();
    retired.clear();
    wait_for_events();
}

void HallServer::Impl::arm_sweep() {
    // A tenth of the shorter time-out, so a cut-off comes at most 10 % late;
    // never busier than every 10 ms nor lazier than every second.
    const double shorter = std::min(limits.greet_timeout, limits.line_timeout);
    // E.g. a 5 s greeting and a 30 s line time-out sweep every 0.5 s; a 0.05 s time-out would give
    // 0.005 s and is raised to 0.01 s.
    const double interval = std::clamp(shorter / 10.0, 0.01, 1.0);
    sweep_timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval)));
    sweep_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec || self->stopped) return;
        self->sweep();
        self->arm_sweep();
    });
}

void HallServer::Impl::arm_keep_alive() {
    // Every connection is asked twice per ping interval, so a ping goes out
    // between one and one and a half intervals of silence, and a silent peer
    // is closed between two and two and a half: one timer for the server,
    // none per connection.
    const double interval = std::max(limits.ws_ping_interval / 2.0, 0.01);
    keep_alive_timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval)));
    keep_alive_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec || self->stopped) return;
        const double now = monotonic_seconds();
        std::vector<std::shared_ptr<Peer>> open;  // keep_alive may close (and forget) a connection
        open.reserve(self->connections.size());
        for (auto& entry : self->connections) open.push_back(entry.second);
        // Each peer gets the same now, read once per pass.
        for (auto& peer : open) peer->keep_alive(now);
        self->flush_outboxes();
        self->retired.clear();
        self->arm_keep_alive();
    });
}

// Both lists are compacted in place, keeping their order: an id stays while its connection exists
// and its check returns true, and ids of closed connections fall out.
void HallServer::Impl::sweep() {
    const double now = monotonic_seconds();
    std::size_t kept = 0;
    // check_deadline may close connections (erasing them from the map) but
    // never adds to the list while it runs.
    for (std::size_t i = 0; i < watched.size(); ++i) {
        auto it = connections.find(watched[i]);
        if (it == connections.end()) continue;
        if (it->second->check_deadline(now)) watched[kept++] = watched[i];
    }
    watched.resize(kept);
    kept = 0;
    for (std::size_t i = 0; i < drowsy.size(); ++i) {
        auto it = connections.find(drowsy[i]);
        if (it != connections.end() && it->second->doze_if_quiet()) drowsy[kept++] = drowsy[i];
    }
    drowsy.resize(kept);
    // The halls' own timed work runs after the connections', and its news goes out in the same
    // flush.
    state.tick(now, limits);
    flush_outboxes();
    retired.clear();
}

void HallServer::Impl::deliver(ConnectionId to, std::string_view line, bool droppable) {
    auto it = connections.find(to);
    // Lines for a connection that is already gone are dropped; droppable is left for the peer to
    // honour.
    if (it != connections.end()) it->second->gather(line, droppable);
}

void HallServer::Impl::flush_outboxes() {
    if (dirty.empty()) {
        arrivals_pending = false;  // whoever arrived brought nobody news
        return;
    }
    const double started = monotonic_seconds();
    // Writing may close a connection, and a closing player's news goes to
    // others: keep going until nothing is left.
    while (!dirty.empty()) {
        std::vector<ConnectionId> batch;
        // Swapped out so that flushes which mark more connections dirty add to a fresh list that
        // the next pass takes.
        batch.swap(dirty);
        for (ConnectionId id : batch) {
            auto it = connections.find(id);
            if (it != connections.end()) it->second->flush();
        }
    }
    // While players arrive, the news of WebSocket messages read after this
    // waits at least as long as this round took (flush_soon()).
    const double ended = monotonic_seconds();
    // E.g. a round from 10.000 to 10.004 puts the next news no earlier than 10.008.
    next_news_at = ended + (ended - started);
    arrivals_pending = false;
}

// At most one flush is pending at a time; new news before it runs just waits for it.
void HallServer::Impl::flush_soon() {
    if (flush_posted || dirty.empty()) return;
    flush_posted = true;
    // While players arrive, the flush waits until next_news_at, e.g. 3 ms at 10.005 for 10.008;
    // otherwise it is posted to run after the current handler.
    const double wait = arrivals_pending ? next_news_at - monotonic_seconds() : 0.0;
    if (wait <= 0.0) {
        boost::asio::post(io, [self = shared_from_this()] {
            self->flush_posted = false;
            if (!self->stopped) self->flush_outboxes();
        });
        return;
    }
    news_timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(wait)));
    news_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        self->flush_posted = false;
        if (!ec && !self->stopped) self->flush_outboxes();
    });
}

void HallServer::Impl::forget(ConnectionId id) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    // Moved to retired rather than destroyed, since forget may be called from inside that peer's
    // own handler.
    retired.push_back(std::move(it->second));
    connections.erase(it);
    if (stopped || release_pending || options.release_after_leaving == 0) return;
    // E.g. with a peak of 5000 and release_after_leaving 1000, the release is scheduled once 4000
    // or fewer remain; 0 turns it off.
    if (peak_connections - connections.size() < options.release_after_leaving) return;
    // Wait for the crowd to finish leaving, then release in one go.
    release_pending = true;
    // One second after the threshold is crossed, however many more leave meanwhile;
    // release_pending keeps a second timer from being armed.
    release_timer.expires_after(std::chrono::seconds(1));
    release_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        self->release_pending = false;
        if (!ec && !self->stopped) self->release_memory();
    });
}

void HallServer::Impl::release_memory() {
    const long before = resident_kib();
    const std::size_t left = peak_connections - connections.size();
    // rehash(0) lets the map pick the smallest bucket count that fits its current size.
    connections.rehash(0);  // the bucket array sized for the crowd
    watched.shrink_to_fit();
    drowsy.shrink_to_fit();
    // Swapping with empty values gives up their capacity, which clear() alone would keep.
    std::string().swap(scratch.output);
    std::vector<std::string>().swap(scratch.events);
    // Freed connections leave holes all over the heap: hand every whole free
    // page back, not only the top of the heap.
    ::malloc_trim(0);
    // The high-water mark restarts from the current count, so another release needs another full
    // threshold of departures.
    peak_connections = connections.size();
    log_line(0, "-", "memory released after " + std::to_string(left) + " connections closed: resident " +
                         std::to_string(before) + " -> " + std::to_string(resident_kib()) + " KiB");
}

// Impl is made by make_shared because start() uses shared_from_this and weak_from_this, which only
// work once a shared pointer owns it; so start() runs here, not in Impl's constructor.
HallServer::HallServer(boost::asio::io_context& io, HallServerOptions options, std::ostream* log)
    : impl_(std::make_shared<Impl>(io, std::move(options), log)) {
    impl_->start();
}

HallServer::~HallServer() { stop(); }

std::uint16_t HallServer::port() const { return impl_->tcp_port; }

std::uint16_t HallServer::ws_port() const { return impl_->websocket_port; }

bool HallServer::draining() const { return impl_->draining; }

// A second call only pulls the deadline earlier; its text and done callback are ignored, and the
// first done runs once.
void HallServer::drain(const std::string& text, double limit, std::function<void()> done) {
    Impl& d = *impl_;
    if (d.stopped) return;
    const double deadline = monotonic_seconds() + limit;
    if (d.draining) {
        d.drain_deadline = std::min(d.drain_deadline, deadline);
        return;
    }
    d.draining = true;
    d.drain_deadline = deadline;
    d.drain_done = std::move(done);
    d.state.set_closing(true);
    // Out of the directory first, so no one else is sent here; then no
    // newcomers on either port.
    d.beat_timer.cancel();
    if (d.directory) d.directory->leave(d.self_id, [] {});
    d.set_fleet_view({});
    boost::system::error_code ec;
    d.acceptor.close(ec);
    d.ws_acceptor.close(ec);
    d.log_line(0, "-", "draining: " + std::to_string(d.connections.size()) + " connections told");
    if (d.options.hooks.draining) d.options.hooks.draining();
    say_goodbye(text);
    // Shared games are watched ten times a second until they are over.
    auto self = impl_;
    // The poll function holds a shared pointer to itself through the timer's handler; setting it
    // to null when finished lets the pair be freed.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [self, poll] {
        if (self->stopped) return;
        // Finishes as soon as no shared game is in progress or the deadline passes, whichever
        // comes first, checked every 100 ms.
        if (!self->shared_games_under_way() || monotonic_seconds() >= self->drain_deadline) {
            auto finish = std::move(self->drain_done);
            self->drain_done = nullptr;
            if (finish) finish();
            *poll = nullptr;  // breaks the cycle
            return;
        }
        self->drain_timer.expires_after(std::chrono::milliseconds(100));
        self->drain_timer.async_wait([poll](const boost::system::error_code& wait_error) {
            if (!wait_error && *poll) (*poll)();
        });
    };
    (*poll)();
}

// Sends the text as an error line to every open connection, never droppable, and flushes at once
// rather than on a later turn.
void HallServer::say_goodbye(const std::string& text) {
    if (impl_->stopped) return;
    const std::string line = to_line(MessageBuilder("error").with("message", text).message());
    for (auto& [id, conn] : impl_->connections) conn->gather(line, false);
    impl_->flush_outboxes();
}

void HallServer::stop() {
    // Runs once: later calls, including the destructor's, return at once; every timer is
    // cancelled, so its handler sees an error and does not rearm.
    if (impl_->stopped) return;
    impl_->stopped = true;
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    impl_->ws_acceptor.close(ec);
    impl_->retry.cancel();
    impl_->ws_retry.cancel();
    impl_->sweep_timer.cancel();
    impl_->keep_alive_timer.cancel();
    impl_->release_timer.cancel();
    impl_->news_timer.cancel();
    impl_->beat_timer.cancel();
    impl_->drain_timer.cancel();
    std::vector<std::shared_ptr<Peer>> open;  // close() edits the map
    for (auto& [id, conn] : impl_->connections) open.push_back(conn);
    for (auto& conn : open) conn->close("server stopping");
    impl_->retired.clear();
    // The poller is closed last, after every connection has closed.
    impl_->poller.close(ec);
}

std::size_t HallServer::connection_count() const { return impl_->connections.size(); }
std::size_t HallServer::dozing_count() const { return impl_->dozing; }

}  // namespace hall
