#include "hall_server.h"

#include <chrono>
#include <unordered_map>
#include <vector>

#include <asio.hpp>

namespace hall {

using asio::ip::tcp;

namespace {
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

class Connection;

struct HallServer::Impl : std::enable_shared_from_this<HallServer::Impl> {
    Impl(asio::io_context& context, HallServerOptions opts, std::ostream* log_stream)
        : io(context), options(std::move(opts)), log(log_stream), acceptor(context), retry(context),
          read_buffer(16 * 1024) {}

    void start();
    void accept();
    void log_line(ConnectionId id, const std::string& peer, const std::string& text) {
        if (log == nullptr) return;
        // One write per line so lines of a busy server never interleave.
        std::string line = "ecopista-hall: conn " + std::to_string(id) + " " + peer + ": " + text + "\n";
        log->write(line.data(), static_cast<std::streamsize>(line.size()));
        log->flush();
    }

    asio::io_context& io;
    HallServerOptions options;
    std::ostream* log;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    HallState state;
    // Reads wait for readiness and then land here, so an idle connection
    // holds no buffer of its own. Safe because the loop is single-threaded.
    std::vector<char> read_buffer;
    ConnectionId next_id = 1;
    std::unordered_map<ConnectionId, std::shared_ptr<Connection>> connections;
    bool stopped = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<HallServer::Impl> server, tcp::socket socket, ConnectionId id, std::string peer)
        : server_(std::move(server)), socket_(std::move(socket)), session_(server_->state, id, server_->options.limits),
          peer_(std::move(peer)) {}

    void start() {
        asio::error_code ec;
        socket_.non_blocking(true, ec);
        socket_.set_option(tcp::no_delay(true), ec);
        if (server_->options.socket_send_buffer > 0)
            socket_.set_option(asio::socket_base::send_buffer_size(server_->options.socket_send_buffer), ec);
        log("connected");
        wait_readable();
    }

    void close(const std::string& reason) {
        if (closed_) return;
        closed_ = true;
        auto freed = session_.disconnected();
        std::string text = "closed (" + reason + ")";
        if (!freed.empty()) text += ", lane " + std::to_string(freed.front()) + " freed";
        log(text);
        asio::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        server_->connections.erase(session_.id());  // may drop the last owner
    }

private:
    void log(const std::string& text) { server_->log_line(session_.id(), peer_, text); }

    void wait_readable() {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
            self->on_readable(ec);
        });
    }

    void on_readable(const asio::error_code& wait_error) {
        if (closed_) return;
        if (wait_error) {
            close(wait_error.message());
            return;
        }
        auto& buf = server_->read_buffer;
        asio::error_code ec;
        std::size_t n = socket_.read_some(asio::buffer(buf), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            wait_readable();
            return;
        }
        if (ec == asio::error::eof) {
            close("disconnected");
            return;
        }
        if (ec) {
            close(ec.message());
            return;
        }
        auto result = session_.feed(std::string_view(buf.data(), n), monotonic_seconds());
        for (const auto& event : result.events) log(event);
        if (result.close) {
            close_after_ = true;
            close_reason_ = result.events.empty() ? "closed by protocol" : result.events.back();
        }
        if (!queue(std::move(result.output))) return;
        if (!close_after_) wait_readable();
        flush();
    }

    // Appends replies; false (and the connection closed) when the player
    // has left too much unread.
    bool queue(std::string bytes) {
        if (bytes.empty()) return true;
        if (pending_.size() + writing_.size() + bytes.size() > server_->options.limits.max_output) {
            close("cut off: not reading its replies");
            return false;
        }
        if (pending_.empty())
            pending_ = std::move(bytes);
        else
            pending_ += bytes;
        return true;
    }

    void flush() {
        if (closed_ || writing_now_) return;
        if (pending_.empty()) {
            if (close_after_) close(close_reason_);
            return;
        }
        writing_.swap(pending_);
        pending_.clear();
        writing_now_ = true;
        asio::async_write(socket_, asio::buffer(writing_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                              self->writing_now_ = false;
                              if (self->writing_.capacity() > 4096) std::string().swap(self->writing_);
                              else self->writing_.clear();
                              if (ec) {
                                  self->close(ec.message());
                                  return;
                              }
                              self->flush();
                          });
    }

    std::shared_ptr<HallServer::Impl> server_;
    tcp::socket socket_;
    HallSession session_;
    std::string peer_;
    std::string pending_;  // replies not yet handed to the socket
    std::string writing_;  // replies being written
    bool writing_now_ = false;
    bool close_after_ = false;
    bool closed_ = false;
    std::string close_reason_;
};

void HallServer::Impl::start() {
    tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    accept();
}

void HallServer::Impl::accept() {
    if (stopped) return;
    acceptor.async_accept([self = shared_from_this()](const asio::error_code& ec, tcp::socket socket) {
        if (self->stopped || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or memory: back off briefly instead of
            // spinning on a listen queue that cannot be served.
            self->log_line(0, "-", "accept failed: " + ec.message());
            self->retry.expires_after(std::chrono::milliseconds(100));
            self->retry.async_wait([self](const asio::error_code& timer_error) {
                if (!timer_error) self->accept();
            });
            return;
        }
        asio::error_code peer_error;
        auto remote = socket.remote_endpoint(peer_error);
        std::string peer = peer_error ? std::string("?")
                                      : remote.address().to_string() + ":" + std::to_string(remote.port());
        ConnectionId id = self->next_id++;
        if (self->connections.size() >= self->options.max_connections) {
            std::string line =
                to_line(MessageBuilder("error").with("message", "El salón está lleno. Prueba más tarde.").message());
            asio::error_code ignored;
            socket.non_blocking(true, ignored);
            socket.write_some(asio::buffer(line), ignored);
            socket.close(ignored);
            self->log_line(id, peer, "refused (hall full)");
        } else {
            auto conn = std::make_shared<Connection>(self, std::move(socket), id, std::move(peer));
            self->connections.emplace(id, conn);
            conn->start();
        }
        self->accept();
    });
}

HallServer::HallServer(asio::io_context& io, HallServerOptions options, std::ostream* log)
    : impl_(std::make_shared<Impl>(io, std::move(options), log)) {
    impl_->start();
}

HallServer::~HallServer() { stop(); }

std::uint16_t HallServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HallServer::stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    asio::error_code ec;
    impl_->acceptor.close(ec);
    impl_->retry.cancel();
    auto open = impl_->connections;  // close() edits the map
    for (auto& [id, conn] : open) conn->close("server stopping");
}

std::size_t HallServer::connection_count() const { return impl_->connections.size(); }

}  // namespace hall
