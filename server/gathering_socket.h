#pragma once
// The socket under the hall's WebSocket stream. Beast writes every frame; a
// listener that hears several events in a turn would cost one send each
// (and one packet, and one wake-up of the player) where the TCP port sends
// them in one. So the frames Beast writes are gathered here and go out in
// one send: the hall's own messages are written with Beast's synchronous
// write, which only appends here (no handler and no loop turn per message),
// and go out at send_now(); Beast's own asynchronous writes (pings, pongs,
// the close) are appended whole as they are started, so frames never
// interleave, and go out once the handlers already due have run. What has
// not reached the kernel yet counts as unread for the hall's bound on it.
//
// The socket itself belongs to the session above: this layer (and the
// stream over it) may be dropped while the player is idle and made again,
// over the same socket, when it stirs.

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace hall {

class GatheringSocket {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using error_code = boost::system::error_code;
    // Bytes of Beast's own read buffer (its private tcp_frame_size in Boost
    // 1.81). Were it to change, no player would ever doze, which the tests
    // of dozing would show.
    static constexpr std::size_t kBeastReadBuffer = 1536;

    explicit GatheringSocket(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}
    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& next_layer() { return socket_; }

    // Pending sends keep `owner` (what holds this socket) alive.
    void owned_by(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
    std::size_t unsent() const { return staged_.size() + sending_.size(); }
    // Sends what was gathered (unless a send is under way: then it follows).
    void send_now() { send(); }
    // Runs `then` once everything written so far has gone to the kernel (or
    // failed to).
    void when_sent(std::function<void()> then) {
        on_sent_ = std::move(then);
        send();
    }
    // Nothing is staged, being sent or about to be, and no handler of this
    // layer is pending: it can go without losing a byte.
    bool settled() const {
        return staged_.empty() && sending_.empty() && !sending_now_ && !send_posted_ && !on_sent_ && !failed_;
    }
    // The read pending last was for Beast's whole read buffer, so that
    // buffer held nothing it had not parsed.
    bool reading_afresh() const { return read_whole_; }
    // While set, what Beast writes is thrown away (the answer to a
    // handshake the peer never sent, see WsSession::wake()).
    void swallow(bool on) { swallowing_ = on; }

    // ---- the stream Beast sees ---------------------------------------------

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, error_code& ec) {
        ec = failed_;
        if (swallowing_) return boost::asio::buffer_size(buffers);
        return failed_ ? 0 : stage(buffers);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    // Reads go straight to the socket (Beast reads only asynchronously
    // here; the synchronous ones complete the stream's requirements).
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        return socket_.read_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return socket_.read_some(buffers);
    }
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        read_whole_ = boost::asio::buffer_size(buffers) == kBeastReadBuffer;
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                const std::size_t n = failed_ ? 0 : stage(b);
                if (!failed_) send_soon();
                boost::asio::post(socket_.get_executor(),
                                  boost::beast::bind_handler(std::move(handler), failed_, n));
            },
            token, buffers);
    }

private:
    template <class Buffers>
    std::size_t stage(const Buffers& buffers) {
        std::size_t n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            const boost::asio::const_buffer piece = *it;
            staged_.append(static_cast<const char*>(piece.data()), piece.size());
            n += piece.size();
        }
        return n;
    }

    void send_soon() {
        if (send_posted_) return;
        send_posted_ = true;
        boost::asio::post(socket_.get_executor(), [this, keep = owner_.lock()] {
            send_posted_ = false;
            send();
        });
    }

    void send() {
        if (sending_now_) return;
        if (staged_.empty() || failed_) {
            // Nothing in hand: an idle player keeps no buffer.
            std::string().swap(staged_);
            std::string().swap(sending_);
            if (on_sent_) std::exchange(on_sent_, nullptr)();
            return;
        }
        // Straight to the kernel when it takes it all, as it mostly does: no
        // handler and no loop turn per send (a walk-in sends to every
        // player in every turn). What it does not take waits for the socket.
        const std::size_t sent = send_at_once();
        if (failed_) return send();
        if (sent == staged_.size()) {
            staged_.clear();
            return send();
        }
        sending_.assign(staged_, sent);
        staged_.clear();
        sending_now_ = true;
        boost::asio::async_write(socket_, boost::asio::buffer(sending_),
                                 [this, keep = owner_.lock()](error_code ec, std::size_t) {
                                     sending_now_ = false;
                                     sending_.clear();
                                     if (ec) failed_ = ec;  // later writes fail with it; reads see the end
                                     send();
                                 });
    }

    // Bytes of staged_ the socket took without waiting; sets failed_ on an
    // error other than a full socket.
    std::size_t send_at_once() {
        ssize_t n;
        do n = ::send(socket_.native_handle(), staged_.data(), staged_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK) failed_ = error_code(errno, boost::system::system_category());
        return 0;
    }

    boost::asio::ip::tcp::socket& socket_;
    std::weak_ptr<void> owner_;
    std::string staged_;   // written by Beast, not yet sent
    std::string sending_;  // being sent
    bool send_posted_ = false;
    bool sending_now_ = false;
    bool swallowing_ = false;
    bool read_whole_ = false;
    error_code failed_;
    std::function<void()> on_sent_;
};

// Beast's closing handshake ends with a teardown of the socket: only once
// the gathered frames (its close among them) have gone.
template <class Handler>
void async_teardown(boost::beast::role_type role, GatheringSocket& socket, Handler&& handler) {
    auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    socket.when_sent([role, &socket, shared] {
        boost::beast::websocket::async_teardown(role, socket.next_layer(), std::move(*shared));
    });
}

}  // namespace hall
