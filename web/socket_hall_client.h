#pragma once
// The browser's hall connection: HallClient over one WebSocket of the page.
// The WebSocket itself sits behind SocketPort (the page's, or a test's
// recording one), so the connection's rules are tested natively:
// - messages sent before the socket opens wait and go out, in order, as it
//   opens, before the connected callback;
// - each text message that decodes as a protocol object is one message;
//   anything else is ignored, as the desktop ignores a bad line;
// - a socket that fails or closes before close() reports one error, then
//   nothing more; after close() nothing is reported at all.
// Everything runs on the page's one thread.

#include <deque>
#include <string>

#include "play/hall_client.h"

class SocketPort {
public:
    virtual ~SocketPort() = default;
    // Opens a WebSocket to `url` and returns its id (never 0); its events
    // come back through SocketHallClient::socket_* later, never from inside
    // this call.
    virtual int open(const std::string& url) = 0;
    virtual void send(int socket, const std::string& text) = 0;
    // A normal closure; what was sent before still goes out first.
    virtual void close(int socket) = 0;
};

class SocketHallClient final : public HallClient {
public:
    // `url`: the hall's WebSocket address (the page's own server), used
    // instead of the host and port connect() is given, which name the
    // desktop's TCP port.
    SocketHallClient(SocketPort& port, std::string url);
    ~SocketHallClient() override;
    SocketHallClient(const SocketHallClient&) = delete;
    SocketHallClient& operator=(const SocketHallClient&) = delete;

    void connect(const std::string& host, int port, ConnectedFn on_connected, MessageFn on_message,
                 ErrorFn on_error) override;
    AddressKind address_kind() const override { return AddressKind::ws; }
    // Opens the WebSocket URL given (a fleet's `ws`) instead of `url`.
    void connect_to(const std::string& address, ConnectedFn on_connected, MessageFn on_message,
                    ErrorFn on_error) override;
    void send(const Message& payload) override;
    void close() override;

    // The page's socket events, routed to the client that opened `socket`.
    static void socket_opened(int socket);
    static void socket_message(int socket, const std::string& text);
    static void socket_closed(int socket);

private:
    enum class State { idle, opening, open, done };
    static SocketHallClient* find(int socket);
    void open(const std::string& url, ConnectedFn on_connected, MessageFn on_message, ErrorFn on_error);
    void fail();

    SocketPort& port_;
    std::string url_;
    int socket_ = 0;
    State state_ = State::idle;
    std::deque<std::string> waiting_;
    ConnectedFn on_connected_;
    MessageFn on_message_;
    ErrorFn on_error_;
};
