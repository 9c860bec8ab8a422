#pragma once
// The page's WebSockets as the hall client's SocketPort. An empty address
// names the hall of the server that served the page (ws:// or wss:// as the
// page came over http:// or https://).

#include <string>

#include "web/socket_hall_client.h"

class PageSocketPort final : public SocketPort {
public:
    int open(const std::string& url) override;
    void send(int socket, const std::string& text) override;
    void close(int socket) override;
};
