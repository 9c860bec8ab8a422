#pragma once
// A hall connection scripted by hand on the manual scheduler, and a host
// fixture whose hall visits get one.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hall/hall_protocol.h"
#include "play/hall_client.h"
#include "support/host_fixture.h"

// A hall connection whose callbacks the test fires by hand. It keeps firing
// after close() on purpose: the host must ignore clients it has dropped.
class FakeHallClient final : public HallClient {
public:
    std::string host;
    int port = 0;
    // What connect_to() was given (a move to another server), and the kind
    // of address this fake stands for.
    std::string address;
    AddressKind kind = AddressKind::tcp;
    bool connect_called = false;
    bool closed = false;
    std::vector<Message> sent;

    void connect(const std::string& h, int p, ConnectedFn c, MessageFn m, ErrorFn e) override {
        host = h;
        port = p;
        connect_called = true;
        on_connected_ = std::move(c);
        on_message_ = std::move(m);
        on_error_ = std::move(e);
    }
    AddressKind address_kind() const override { return kind; }
    void connect_to(const std::string& a, ConnectedFn c, MessageFn m, ErrorFn e) override {
        address = a;
        connect(std::string(), 0, std::move(c), std::move(m), std::move(e));
    }
    void send(const Message& payload) override {
        if (closed) ADD_FAILURE() << "sent after close: " << payload.dump();
        sent.push_back(payload);
    }
    void close() override { closed = true; }

    void connected() { on_connected_(); }
    void deliver(const std::string& json_text) { on_message_(Message::parse(json_text)); }
    void fail() { on_error_("el servidor cerro la conexion"); }

    std::vector<std::string> sent_lines() const {
        std::vector<std::string> out;
        for (const auto& m : sent) out.push_back(hall::serialize(m));
        return out;
    }

private:
    ConnectedFn on_connected_;
    MessageFn on_message_;
    ErrorFn on_error_;
};

// A player with an id and a nickname (no naming on the way in) whose every
// hall visit gets a new FakeHallClient.
template <class Host>
class BasicHallFixture : public BasicHostFixture<Host> {
protected:
    std::vector<std::shared_ptr<FakeHallClient>> clients;
    // The kind of address the clients made from now on stand for.
    HallClient::AddressKind client_kind = HallClient::AddressKind::tcp;

    void SetUp() override {
        this->write_file("settings.json",
                         "{\n  \"timing_calibrated\": true,\n  \"player_id\": \"0b6f5a52-9c1e-4f7e-8a57-3f1c2d4e5a6b\",\n"
                         "  \"nickname\": \"Ana\"\n}");
    }

    Host& boot() {
        this->boot_to_menu();
        this->host->context().services.make_hall_client = [this] {
            clients.push_back(std::make_shared<FakeHallClient>());
            clients.back()->kind = client_kind;
            return clients.back();
        };
        return *this->host;
    }
    FakeHallClient& client() { return *clients.back(); }
};

using HallFixture = BasicHallFixture<TestHost>;
