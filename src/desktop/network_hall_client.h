/*
 * Adapts the TCP MultiplayerClient to the HallClient interface by forwarding every call unchanged;
 * address_kind reports tcp, and connect_to passes that address to connect_address.
 */
#pragma once
// The desktop's hall connection: HallClient over the TCP client of one visit.

#include <memory>
#include <utility>

#include "desktop/multiplayer_client.h"
#include "play/hall_client.h"

// HallClient over the real network client of one visit.
class NetworkHallClient final : public HallClient {
public:
    explicit NetworkHallClient(std::shared_ptr<MultiplayerClient> client) : client_(std::move(client)) {}

    void connect(const std::string& host, int port, ConnectedFn on_connected, MessageFn on_message,
                 ErrorFn on_error) override {
        // Only the first connect on the shared client counts, whichever holder makes it.
        client_->connect(host, port, std::move(on_connected), std::move(on_message), std::move(on_error));
    }
    AddressKind address_kind() const override { return AddressKind::tcp; }
    void connect_to(const std::string& address, ConnectedFn on_connected, MessageFn on_message,
                    ErrorFn on_error) override {
        // An address that is not "host:port" reaches on_error as a failed connection would.
        client_->connect_address(address, std::move(on_connected), std::move(on_message), std::move(on_error));
    }
    void send(const Message& payload) override { client_->send(payload); }
    // Returns at once; earlier queued messages still go out, but no callback follows.
    void close() override { client_->close(); }

    MultiplayerClient& client() { return *client_; }

private:
    std::shared_ptr<MultiplayerClient> client_;
};
