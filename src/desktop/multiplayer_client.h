#pragma once
// TCP client of the multiplayer hall. All network work runs on background
// threads; the user-interface thread only queues messages and receives
// callbacks, each posted through the Scheduler. One object serves one
// connection and is never reused.
//
// Threads: the user-interface thread calls connect/send/close and runs every
// callback; a connect worker opens the socket, then a send worker and a
// receive worker serve it. They share one reference-counted state block, so
// the client object may be destroyed while they are still winding down.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/scheduler.h"
#include "hall/hall_protocol.h"

class MultiplayerClient {
public:
    static constexpr double CONNECT_TIMEOUT = 5.0;  // seconds
    static constexpr std::size_t RECV_BUFFER = 4096;  // bytes per read
    // A received line longer than this without a line feed ends the
    // connection as a connection error.
    static constexpr std::size_t MAX_LINE = 64 * 1024;
    // After close(), how long the workers wait for the peer to take the last
    // messages and close its side before the socket is closed regardless.
    static constexpr double CLOSE_GRACE = 2.0;  // seconds

    using Message = hall::Message;
    using ConnectedFn = std::function<void()>;
    using MessageFn = std::function<void(const Message&)>;
    using ErrorFn = std::function<void(const std::string&)>;

    // `ui` receives every callback; it must outlive the client's open
    // connection (after close() returns nothing is posted to it any more).
    explicit MultiplayerClient(Scheduler& ui);
    ~MultiplayerClient();  // closes the client if the owner did not

    MultiplayerClient(const MultiplayerClient&) = delete;
    MultiplayerClient& operator=(const MultiplayerClient&) = delete;

    // Starts the connection on a background thread and returns at once.
    // Callbacks run on the user-interface thread. Only the first call counts.
    void connect(const std::string& host, int port, ConnectedFn on_connected, MessageFn on_message,
                 ErrorFn on_error);

    // As connect(), to a "host:port" address (a fleet's `tcp`); one that is
    // not such an address reports on_error as a failed connection would.
    void connect_address(const std::string& address, ConnectedFn on_connected, MessageFn on_message,
                         ErrorFn on_error);

    // Queues one message; it is written once the connection exists. Ignored
    // after close().
    void send(const Message& payload);

    // Stops the client and returns at once. Messages queued before it are
    // still written on a healthy connection; no callback reaches the owner
    // afterwards, not even one already posted.
    void close();

    bool closing() const;

    // Waits at most `limit` until the send workers of every connection have
    // ended, that is until each closed client has written what was queued
    // before close() and ended its side. For the end of the program: the
    // workers do not keep the process alive, so without this a last `bye` may
    // never leave. True when none is left running.
    static bool finish_sending(std::chrono::milliseconds limit);

    // Test hook: the limit for opening the TCP connection.
    void set_connect_timeout(double seconds) { connect_timeout_ = seconds; }

    struct State;

private:
    std::shared_ptr<State> state_;
    double connect_timeout_ = CONNECT_TIMEOUT;
    bool started_ = false;
};
