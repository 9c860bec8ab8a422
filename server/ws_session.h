#pragma once
// A player on the WebSocket port, once its HTTP session has handed it the
// socket with the opening handshake: one JSON object per text message each
// way. Beast does the framing, the close codes of malformed frames and the
// keep-alive pings; the hall's own limits are kept here on top of it.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "gathering_socket.h"
#include "peer.h"

namespace hall {

class WsSession final : public Peer, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(std::shared_ptr<HallServer::Impl> server, boost::asio::ip::tcp::socket socket, ConnectionId id,
              std::string peer, std::string address, Admission admission, double connected_at);

    // Answers the opening handshake `req` (already read).
    void accept(boost::beast::http::request<boost::beast::http::empty_body> req);
    void flush() override;
    void keep_alive(double now) override;

private:
    void shut() override;
    std::optional<double> owed_by() const override;
    bool expire_owed(double now) override;
    std::size_t unread() const override { return ws_.next_layer().unsent(); }

    void on_accepted(boost::system::error_code ec);
    void read_message();
    void on_message(boost::system::error_code ec, std::size_t n);
    void heard();
    void received(std::string_view message);
    bool send_lines(std::string_view bytes);
    void end_after(std::string_view parting, std::string reason, boost::beast::websocket::close_code code);
    void send_close();

    std::shared_ptr<HallServer::Impl> server_;  // kept alive while handlers are pending
    // Beast's stream without permessage-deflate: the hall's messages are a
    // few dozen bytes, and the stream carries no compression state.
    boost::beast::websocket::stream<GatheringSocket, false> ws_;
    double connected_at_;
    bool open_ = false;            // the opening handshake is done
    std::array<char, 128> piece_;  // requests are a few dozen bytes
    std::string message_;          // an unfinished message's payload so far
    double partial_since_ = 0.0;   // when its first bytes came
    double heard_at_;              // the peer last sent something (a frame of any kind)
    bool pinged_ = false;          // a ping has gone since then
    bool closing_ = false;         // the close frame is on its way
    boost::beast::websocket::close_code close_code_ = boost::beast::websocket::close_code::normal;
};

}  // namespace hall
