#pragma once
// The hall server's side of an Agones game server: a small client of the
// SDK's REST interface on the sidecar in the same pod (plain HTTP on
// loopback). It says Ready once the server listens, pings health, keeps the
// SDK list `players` equal to who is connected, and asks for Shutdown when
// the server drains. Every call returns at once: requests go one at a time,
// asynchronously on the server's own io_context, so play never waits for
// the sidecar. A sidecar that is not there (yet: it may start after the
// server) or has gone is logged once and tried again with backoff; what
// was asked meanwhile is kept and sent when it answers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace boost::asio {
class io_context;
}

namespace hall {

struct AgonesOptions {
    // The sidecar: Agones sets AGONES_SDK_HTTP_PORT in the game server's
    // environment (9358 unless the fleet says otherwise).
    std::string host = "127.0.0.1";
    std::uint16_t port = 9358;
    // The SDK list kept equal to the connected players (declared, with its
    // capacity, in the Fleet's GameServer spec).
    std::string players_list = "players";
    // Agones marks a server unhealthy after its `periodSeconds` (5 by
    // default) times `failureThreshold` without a ping: ping well within.
    std::chrono::milliseconds health_interval{2000};
    // One request's whole round trip, connection included.
    std::chrono::milliseconds request_timeout{2000};
    // Waits between tries while the sidecar does not answer: doubling from
    // the first to the longest.
    std::chrono::milliseconds retry_first{250};
    std::chrono::milliseconds retry_longest{5000};
    // How long shutdown() waits for the sidecar before it calls back anyway.
    std::chrono::milliseconds shutdown_patience{1500};
};

// The sidecar's port from the value of AGONES_SDK_HTTP_PORT: 9358 when the
// variable is unset or empty, nothing when it is not a port number.
std::optional<std::uint16_t> agones_port_from(const char* env_value);

class AgonesClient {
public:
    // Starts nothing yet but the health pings' timer. Log lines go to `log`
    // (may be null). Call everything on the io_context's thread.
    AgonesClient(boost::asio::io_context& io, AgonesOptions options, std::ostream* log);
    ~AgonesClient();
    AgonesClient(const AgonesClient&) = delete;
    AgonesClient& operator=(const AgonesClient&) = delete;

    // The server listens and takes players: POST /ready (once).
    void ready();
    // A player is connected / has left; the list follows, in the order asked.
    // A player the list has no room for (OUT_OF_RANGE) is added as soon as
    // another leaves.
    void player_joined(const std::string& id);
    void player_left(const std::string& id);
    // The server drains: POST /shutdown, then no more pings or list changes.
    // `done` is called once, when the sidecar has answered or after the
    // patience in the options, whichever comes first.
    void shutdown(std::function<void()> done = {});
    // Cancels everything outstanding (without calling back).
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace hall
