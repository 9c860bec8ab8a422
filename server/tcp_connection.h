#pragma once
// A player on the TCP port: one JSON object per line. The socket sits in the
// server's epoll set; reads land in the server's shared buffer and are cut
// into lines here (LineReader), replies go out at once, and only what the
// socket had no room for is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "line_reader.h"
#include "peer.h"

namespace hall {

class TcpConnection final : public Peer {
public:
    TcpConnection(HallServer::Impl& server, int fd, ConnectionId id, std::string peer, std::string address,
                  Admission admission);
    ~TcpConnection() override;

    // Joins the poll set; false (and closed) when it cannot.
    bool start();
    void flush() override;
    // What the poll set reported for this socket.
    void on_events(std::uint32_t events) override;

private:
    void shut() override;
    std::optional<double> owed_by() const override;
    bool expire_owed(double now) override;
    std::size_t unread() const override { return pending_.size(); }

    bool poll_for(std::uint32_t events);
    void on_readable();
    void received(std::string_view bytes);
    bool write(std::string_view bytes);
    bool send_some(std::string_view bytes, std::size_t& sent);
    void on_writable();

    int fd_;
    std::optional<LineReader> lines_;  // over session_
    std::string pending_;              // replies the socket had no room for, in order
    std::uint32_t polled_ = 0;         // events asked of the poll set; 0 before joining it
};

}  // namespace hall
