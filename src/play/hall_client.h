#pragma once
// The hall connection as a hall visit uses it: connect, queue a message, close.
// A server of a fleet may send the player to another server; connect_to()
// opens that one, at the address of the kind this host uses.
// Each host backs it with its own network client (the desktop's runs on
// background threads and posts its callbacks to the user-interface thread);
// tests back it with a scripted fake whose callbacks they fire by hand.

#include <functional>
#include <string>

#include "hall/hall_protocol.h"

class HallClient {
public:
    using Message = hall::Message;
    using ConnectedFn = std::function<void()>;
    using MessageFn = std::function<void(const Message&)>;
    using ErrorFn = std::function<void(const std::string&)>;

    // Which of the addresses a fleet gives for a server this host opens: the
    // desktop game's TCP "host:port" or the page's WebSocket URL.
    enum class AddressKind { tcp, ws };

    virtual ~HallClient() = default;

    // Returns at once; the three callbacks run later on the user-interface
    // thread, never from inside this call.
    virtual void connect(const std::string& host, int port, ConnectedFn on_connected, MessageFn on_message,
                         ErrorFn on_error) = 0;
    virtual AddressKind address_kind() const = 0;
    // As connect(), to `address` (of address_kind(), never empty) instead of
    // the hall the settings name; an address that cannot be used reports
    // on_error.
    virtual void connect_to(const std::string& address, ConnectedFn on_connected, MessageFn on_message,
                            ErrorFn on_error) = 0;
    // Queues one message; it may be called before the connection exists.
    virtual void send(const Message& payload) = 0;
    // Returns at once; messages queued before it are still written on a
    // healthy connection, and no callback arrives afterwards.
    virtual void close() = 0;
};
