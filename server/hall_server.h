#pragma once
// Network layer of the hall server: a single-threaded Asio event loop that
// accepts connections on two ports and moves what each player sends between
// its socket and its HallSession. On the TCP port the protocol is one JSON
// object per line; on the WebSocket port one per text message, and plain
// HTTP GETs there are answered with the web edition's files. Idle TCP
// connections cost little memory: reads wait for readiness and then use one
// buffer shared by all connections, and replies are written at once, so only
// a player whose socket is full has bytes of its own waiting.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hall_limits.h"
#include "halls.h"

namespace boost::asio {
class io_context;
}

namespace hall {

struct HallServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = DEFAULT_PORT;  // 0 picks a free port
    // The WebSocket port (and the web edition's files); 0 picks a free port.
    std::uint16_t ws_port = 8767;
    // The web edition served on the WebSocket port; empty or absent: every
    // file is answered 404.
    std::string web_root;
    // Origins whose pages may open the hall over WebSocket. Empty: only the
    // server's own page, "http://" + the Host the browser reached it by.
    std::vector<std::string> allowed_origins;
    // Peers (reverse proxies) whose X-Forwarded-For names the player's
    // address; from anyone else the header is ignored.
    std::vector<std::string> trusted_proxies;
    // Every limit on a player and on connections.
    HallLimits limits;
    // Lane columns of each hall.
    std::vector<int> lanes = DEFAULT_LANES;
    // Halls on the server, and players each takes at most.
    std::size_t halls = DEFAULT_HALLS;
    std::size_t hall_players = DEFAULT_HALL_PLAYERS;
    // Once this many connections have closed since the last peak, the
    // memory they used is handed back to the system (a second after the
    // last of them), and the event is logged. 0 never does.
    std::size_t release_after_leaving = 1000;
    // Told, on the loop's thread, when a connection has greeted the hall and
    // when a greeted connection has closed (an orchestrator's player list
    // follows them). Either may be empty.
    std::function<void(ConnectionId)> on_player_joined;
    std::function<void(ConnectionId)> on_player_left;
};

class HallServer {
public:
    // Binds and listens at once (throws std::system_error when it cannot);
    // serves while `io` runs. Events are logged to `log` (may be null).
    HallServer(boost::asio::io_context& io, HallServerOptions options, std::ostream* log);
    ~HallServer();

    std::uint16_t port() const;
    std::uint16_t ws_port() const;
    // Tells every connected player, in an `error` line, that the server is
    // stopping (`text`), and writes it as far as each socket takes it now;
    // the loop sends the rest while it runs. Call on the loop's thread,
    // then stop() a moment later.
    void say_goodbye(const std::string& text);
    // Stops accepting and closes every connection. Call on the loop's thread.
    void stop();
    // Number of open connections. Call on the loop's thread.
    std::size_t connection_count() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace hall
