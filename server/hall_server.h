#pragma once
// Network layer of the hall server: a single-threaded Asio event loop that
// accepts connections and moves bytes between each socket and its
// HallSession. Idle connections cost little memory: reads wait for
// readiness and then use one buffer shared by all connections, and replies
// are written at once, so only a player whose socket is full has bytes of
// its own waiting.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hall_session.h"

namespace boost::asio {
class io_context;
}

namespace hall {

struct HallServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = DEFAULT_PORT;  // 0 picks a free port
    HallLimits limits;
    // Lane columns of the hall.
    std::vector<int> lanes = DEFAULT_LANES;
    // Connections beyond this are told the hall is full and closed.
    std::size_t max_connections = 20000;
    // Kernel send buffer per connection in bytes (0 keeps the system's
    // default); small values bound the kernel memory of players who stop
    // reading.
    int socket_send_buffer = 64 * 1024;
    // Once this many connections have closed since the last peak, the
    // memory they used is handed back to the system (a second after the
    // last of them), and the event is logged. 0 never does.
    std::size_t release_after_leaving = 1000;
};

class HallServer {
public:
    // Binds and listens at once (throws std::system_error when it cannot);
    // serves while `io` runs. Events are logged to `log` (may be null).
    HallServer(boost::asio::io_context& io, HallServerOptions options, std::ostream* log);
    ~HallServer();

    std::uint16_t port() const;
    // Stops accepting and closes every connection. Call on the loop's thread.
    void stop();
    // Number of open connections. Call on the loop's thread.
    std::size_t connection_count() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace hall
