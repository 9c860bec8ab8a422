/*
 * Runs the hall protocol over one page WebSocket reached through SocketPort. A static table maps
 * socket ids to the clients that opened them, and the page's events go through the static socket_*
 * functions to the right client. A client leaves the table on close() or failure, so later events
 * of its socket find nobody. Its state moves from idle to opening to open to done, and done is
 * final, so a client connects at most once.
 */
#include "web/socket_hall_client.h"

#include <map>
#include <utility>

namespace {

// Open sockets and their clients. A client leaves it when it closes or is
// destroyed, so a late event of its socket finds no one.
std::map<int, SocketHallClient*>& clients() {
    static std::map<int, SocketHallClient*> table;
    return table;
}

}  // namespace

SocketHallClient::SocketHallClient(SocketPort& port, std::string url) : port_(port), url_(std::move(url)) {}

SocketHallClient::~SocketHallClient() { close(); }

SocketHallClient* SocketHallClient::find(int socket) {
    auto it = clients().find(socket);
    return it == clients().end() ? nullptr : it->second;
}

void SocketHallClient::connect(const std::string& /*host*/, int /*port*/, ConnectedFn on_connected,
                               MessageFn on_message, ErrorFn on_error) {
    open(url_, std::move(on_connected), std::move(on_message), std::move(on_error));
}

void SocketHallClient::connect_to(const std::string& address, ConnectedFn on_connected, MessageFn on_message,
                                  ErrorFn on_error) {
    open(address, std::move(on_connected), std::move(on_message), std::move(on_error));
}

void SocketHallClient::open(const std::string& url, ConnectedFn on_connected, MessageFn on_message,
                            ErrorFn on_error) {
    // Only an idle client opens a socket; a second connect, or one after close(), is ignored along
    // with its callbacks.
    if (state_ != State::idle) return;
    on_connected_ = std::move(on_connected);
    on_message_ = std::move(on_message);
    on_error_ = std::move(on_error);
    state_ = State::opening;
    socket_ = port_.open(url);
    // Registering after port_.open is sound because SocketPort delivers no event from inside
    // open().
    clients()[socket_] = this;
}

void SocketHallClient::send(const Message& payload) {
    if (state_ == State::done) return;
    std::string text = hall::serialize(payload);
    if (state_ == State::open) {
        port_.send(socket_, text);
    } else {
        // Messages sent while opening wait here already serialized; socket_opened flushes them in
        // order.
        waiting_.push_back(std::move(text));
    }
}

void SocketHallClient::close() {
    if (state_ == State::done) return;
    // An idle client never opened a socket, so there is no table entry and nothing for the port to
    // close.
    const bool had_socket = state_ != State::idle;
    state_ = State::done;
    waiting_.clear();
    if (had_socket) {
        clients().erase(socket_);
        port_.close(socket_);
    }
}

void SocketHallClient::fail() {
    // Leaving the table and becoming done first means later events of this socket, and any further
    // send() or close(), do nothing.
    clients().erase(socket_);
    state_ = State::done;
    waiting_.clear();
    // The callback may drop the last reference to this client.
    ErrorFn on_error = std::move(on_error_);
    if (on_error) on_error("la conexión con el servidor del salón se cerró");
}

void SocketHallClient::socket_opened(int socket) {
    SocketHallClient* client = find(socket);
    if (!client || client->state_ != State::opening) return;
    client->state_ = State::open;
    while (!client->waiting_.empty()) {
        client->port_.send(socket, client->waiting_.front());
        client->waiting_.pop_front();
    }
    if (client->on_connected_) client->on_connected_();
}

void SocketHallClient::socket_message(int socket, const std::string& text) {
    SocketHallClient* client = find(socket);
    if (!client || client->state_ != State::open) return;
    if (auto message = hall::decode_line(text); message && client->on_message_) client->on_message_(*message);
}

void SocketHallClient::socket_closed(int socket) {
    // The page may send both an error and a close for one socket, but fail() has already removed
    // the client, so only one error is reported.
    if (SocketHallClient* client = find(socket)) client->fail();
}
