#pragma once
// A connection on the WebSocket port before it is a WebSocket: it reads
// HTTP requests, answers them with the web edition's files, and on an
// opening handshake from an allowed origin hands its socket to a WsSession.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "hall_web.h"
#include "peer.h"

namespace hall {

class HttpSession final : public Peer, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(std::shared_ptr<HallServer::Impl> server, boost::asio::ip::tcp::socket socket, ConnectionId id,
                std::string peer, std::string address, Admission admission);
    ~HttpSession() override;

    void start();
    void flush() override { dirty_ = false; }  // no player yet: nothing is gathered

private:
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;

    void shut() override;
    std::optional<double> owed_by() const override;
    bool expire_owed(double now) override;
    std::size_t unread() const override { return 0; }

    void read_request();
    void on_request(boost::system::error_code ec);
    void take_forwarded_address(const Request& req);
    void upgrade();
    void respond_error(int status, std::string text, bool keep);
    void respond(const WebReply& reply, bool head, bool keep);
    void write_response();
    void on_response_written(boost::system::error_code ec);

    struct Response;

    std::shared_ptr<HallServer::Impl> server_;  // kept alive while handlers are pending
    boost::asio::ip::tcp::socket socket_;
    double connected_at_;
    double waiting_since_;    // when the request being awaited was due to start
    double progress_at_ = 0;  // the page being written last moved then
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
    std::unique_ptr<Response> response_;
    bool logged_not_found_ = false;
};

}  // namespace hall
