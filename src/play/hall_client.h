#pragma once
// The hall connection as GameFrame uses it: connect, queue a message, close.
// The program backs it with MultiplayerClient (background threads, callbacks
// posted to the user-interface thread); tests back it with a scripted fake
// whose callbacks they fire by hand.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "hall_protocol.h"
#include "multiplayer_client.h"

class HallClient {
public:
    using Message = hall::Message;
    using ConnectedFn = std::function<void()>;
    using MessageFn = std::function<void(const Message&)>;
    using ErrorFn = std::function<void(const std::string&)>;

    virtual ~HallClient() = default;

    // Returns at once; the three callbacks run later on the user-interface
    // thread, never from inside this call.
    virtual void connect(const std::string& host, int port, ConnectedFn on_connected, MessageFn on_message,
                         ErrorFn on_error) = 0;
    // Queues one message; it may be called before the connection exists.
    virtual void send(const Message& payload) = 0;
    // Returns at once; messages queued before it are still written on a
    // healthy connection, and no callback arrives afterwards.
    virtual void close() = 0;
};

// HallClient over the real network client of one visit.
class NetworkHallClient final : public HallClient {
public:
    explicit NetworkHallClient(std::shared_ptr<MultiplayerClient> client) : client_(std::move(client)) {}

    void connect(const std::string& host, int port, ConnectedFn on_connected, MessageFn on_message,
                 ErrorFn on_error) override {
        client_->connect(host, port, std::move(on_connected), std::move(on_message), std::move(on_error));
    }
    void send(const Message& payload) override { client_->send(payload); }
    void close() override { client_->close(); }

    MultiplayerClient& client() { return *client_; }

private:
    std::shared_ptr<MultiplayerClient> client_;
};
