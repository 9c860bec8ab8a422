#pragma once
// A player on the WebSocket port, once its HTTP session has handed it the
// socket with the opening handshake: one JSON object per text message each
// way. Beast does the framing, the close codes of malformed frames and the
// keep-alive pings; the hall's own limits are kept here on top of it.
//
// Beast's stream costs over 2.5 KB (its read buffer alone is 1,536 bytes),
// more than all the rest of an idle player. So a player that has been quiet
// for a sweep of the server dozes: its stream is dropped, with nothing lost
// (nothing staged or being sent, no message under way, Beast's read buffer
// empty), and the socket only waits to be readable. Bytes from the player,
// a line from the hall or a ping due wake it: a new stream over the same
// socket is brought to the open state by Beast's own accept of a fixed
// upgrade request, whose answer is never sent.

#include <array>
#include <cstddef>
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
    bool doze_if_quiet() override;
    void on_events(std::uint32_t events) override;

private:
    void shut() override;
    std::optional<double> owed_by() const override;
    bool expire_owed(double now) override;
    std::size_t unread() const override { return awake_ ? awake_->ws.next_layer().unsent() : 0; }

    using Stream = boost::beast::websocket::stream<GatheringSocket, false>;

    // Room for the pending read's operation (Asio's and Beast's state of it,
    // a few hundred bytes) in what an awake player holds. Taken from the
    // heap on the loop's thread, each would be a hole among the players'
    // lasting objects once its player dozed. A larger operation, or a second
    // one at a time, takes the heap as usual.
    class OpRoom {
    public:
        void* allocate(std::size_t n);
        void deallocate(void* p, std::size_t n);

    private:
        alignas(std::max_align_t) std::array<unsigned char, 640> bytes_;
        bool taken_ = false;
    };
    template <class T>
    struct RoomAllocator {
        using value_type = T;
        OpRoom* room;
        explicit RoomAllocator(OpRoom* r) noexcept : room(r) {}
        template <class U>
        RoomAllocator(const RoomAllocator<U>& other) noexcept : room(other.room) {}
        T* allocate(std::size_t n) { return static_cast<T*>(room->allocate(n * sizeof(T))); }
        void deallocate(T* p, std::size_t n) noexcept { room->deallocate(p, n * sizeof(T)); }
        template <class U>
        bool operator==(const RoomAllocator<U>& other) const noexcept {
            return room == other.room;
        }
    };

    // What an awake player holds and a dozing one does not.
    struct Awake {
        explicit Awake(boost::asio::ip::tcp::socket& socket) : ws(socket) {}
        // Beast's stream without permessage-deflate: the hall's messages are
        // a few dozen bytes, and the stream carries no compression state.
        Stream ws;
        std::array<char, 128> piece;  // requests are a few dozen bytes
        OpRoom read_room;
    };
    Stream& ws() { return awake_->ws; }
    std::unique_ptr<Awake> make_awake();
    // The stream's options, the same on the first accept and every wake.
    void configure();
    void wake();
    void wait_readable();
    void keep_drowsy();

    void on_accepted(boost::system::error_code ec);
    void read_message();
    void on_message(boost::system::error_code ec, std::size_t n);
    void heard();
    void received(std::string_view message);
    bool send_lines(std::string_view bytes);
    void end_after(std::string_view parting, std::string reason, boost::beast::websocket::close_code code);
    void send_close();

    std::shared_ptr<HallServer::Impl> server_;  // kept alive while handlers are pending
    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<Awake> awake_;  // null while the player dozes
    double connected_at_;
    bool open_ = false;            // the opening handshake is done
    bool stirred_ = true;          // something came or went since the last sweep
    bool dozing_off_ = false;      // the pending read was cancelled to drop the stream
    bool drowsy_listed_ = false;   // on the sweep's drowsy list
    bool polled_ = false;          // in the server's poll set (while dozing)
    std::string message_;          // an unfinished message's payload so far
    double partial_since_ = 0.0;   // when its first bytes came
    double heard_at_;              // the peer last sent something (a frame of any kind)
    bool pinged_ = false;          // a ping has gone since then
    bool closing_ = false;         // the close frame is on its way
    boost::beast::websocket::close_code close_code_ = boost::beast::websocket::close_code::normal;
};

}  // namespace hall
