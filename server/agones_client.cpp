/*
 * Keeps the Agones SDK sidecar informed by sending Ready, periodic health pings, Shutdown, and
 * additions and removals on a players list. The public calls only set wanted state in Impl and
 * call pump(). pump() asks next_op() for the most urgent request that state still implies and
 * sends it as one HTTP POST. The chain of connect, write, read and answered() runs on the
 * io_context; each handler holds a shared_ptr to Impl, so Impl outlives the client until the
 * handlers see `stopped`. answered() records the outcome, then either pumps again or waits with
 * doubling backoff, so at most one request is ever in flight.
 */
#include "agones_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace hall {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// "8080" gives 8080, while "0", "70000", "80x", " 80" and "+80" give nothing.
std::optional<std::uint16_t> agones_port_from(const char* env_value) {
    if (env_value == nullptr || *env_value == '\0') return std::uint16_t{9358};
    if (*env_value < '0' || *env_value > '9') return std::nullopt;  // strtol would skip blanks and take signs
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(env_value, &end, 10);
    // errno catches a value too large for long, and *end rejects trailing characters.
    if (errno != 0 || *end != '\0' || v < 1 || v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

namespace {

// The gRPC status codes the SDK's REST gateway passes on in its error
// bodies ({"code": 6, "message": ...}).
enum GrpcCode : int { kOk = 0, kNotFound = 5, kAlreadyExists = 6, kOutOfRange = 11 };

// The gRPC code of an answer: the body's when it names one, else the one
// the gateway maps to the HTTP status.
int grpc_code(const http::response<http::string_body>& res) {
    const unsigned status = res.result_int();
    // Any 2xx status counts as success whatever the body says.
    if (status >= 200 && status < 300) return kOk;
    // Parsing with exceptions off yields a discarded value for a bad body, which is not an object,
    // so the status mapping below is used instead.
    const auto body = nlohmann::json::parse(res.body(), nullptr, false);
    // A code in the body wins over the status, so 500 with {"code": 11} becomes kOutOfRange.
    if (body.is_object() && body.contains("code") && body["code"].is_number_integer()) return body["code"].get<int>();
    switch (status) {
        case 404: return kNotFound;
        case 409: return kAlreadyExists;
        // -1 matches no case in answered(), so it is logged as a refusal and retried later.
        default: return -1;
    }
}

}  // namespace

struct AgonesClient::Impl : std::enable_shared_from_this<AgonesClient::Impl> {
    enum class Kind { ready, health, shutdown, add, remove };
    struct Op {
        Kind kind;
        std::string value;  // the player, for add and remove
    };

    Impl(asio::io_context& context, AgonesOptions opts, std::ostream* log_stream)
        : options(std::move(opts)),
          log(log_stream),
          stream(context),
          health_timer(context),
          retry_timer(context),
          patience_timer(context) {
        boost::system::error_code ec;
        // make_address takes only numeric addresses, so "localhost" is mapped by hand and any
        // other unparsable host falls back to loopback.
        auto address = asio::ip::make_address(options.host == "localhost" ? "127.0.0.1" : options.host, ec);
        if (ec) address = asio::ip::make_address("127.0.0.1");
        endpoint = tcp::endpoint(address, options.port);
        backoff = options.retry_first;
    }

    void say(const std::string& text) {
        if (log != nullptr) *log << "ecopista-hall: agones: " << text << std::endl;
    }

    // Each tick marks a ping as due and re-arms the timer. A due ping is sent once however many
    // ticks pass. Cancelling the timer, as shutdown and stop do, ends the loop because the aborted
    // wait skips the call.
    void ping_health() {
        if (stopped || shutdown_wanted) return;
        health_due = true;
        pump();
        health_timer.expires_after(options.health_interval);
        health_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->ping_health();
        });
    }

    // Priority order: shutdown overrides everything, and after it is answered nothing more is
    // sent. Then come Ready until it succeeds, the health ping, removals, and additions. A missing
    // list stops all list requests.
    std::optional<Op> next_op() const {
        if (shutdown_wanted) {
            if (shutdown_done) return std::nullopt;
            return Op{Kind::shutdown, {}};
        }
        if (ready_wanted && !ready_done) return Op{Kind::ready, {}};
        if (health_due) return Op{Kind::health, {}};
        if (list_missing) return std::nullopt;
        // Leaving first: it may make room for someone the list refused.
        for (const auto& id : listed)
            if (wanted.count(id) == 0) return Op{Kind::remove, id};
        for (const auto& id : wanted)
            if (listed.count(id) == 0 && refused.count(id) == 0) return Op{Kind::add, id};
        return std::nullopt;
    }

    void pump() {
        // `busy` keeps one request in flight, and `waiting` keeps the backoff pause from being cut
        // short by new calls.
        if (stopped || busy || waiting) return;
        auto op = next_op();
        if (!op) return;
        busy = true;
        current = std::move(*op);
        // The request is rebuilt from scratch so headers and body from the previous request do not
        // carry over.
        request = {};
        request.version(11);
        request.method(http::verb::post);
        request.set(http::field::host, options.host + ":" + std::to_string(options.port));
        request.set(http::field::content_type, "application/json");
        switch (current.kind) {
            case Kind::ready: request.target("/ready"); break;
            case Kind::health: request.target("/health"); break;
            case Kind::shutdown: request.target("/shutdown"); break;
            case Kind::add:
            case Kind::remove:
                request.target("/v1beta1/lists/" + options.players_list +
                               (current.kind == Kind::add ? ":addValue" : ":removeValue"));
                break;
        }
        // An add or remove sends e.g. {"value":"p1"}; the other requests send an empty object.
        request.body() = current.kind == Kind::add || current.kind == Kind::remove
                             ? nlohmann::json{{"value", current.value}}.dump()
                             : std::string("{}");
        request.keep_alive(true);
        request.prepare_payload();
        // A kept connection is reused. write(false) lets a closed one be retried at once instead
        // of backing off.
        if (connected) {
            write(false);
            return;
        }
        // This deadline covers the connect. write() re-arms it once for the write and read
        // together.
        stream.expires_after(options.request_timeout);
        stream.async_connect(endpoint, [self = shared_from_this()](const boost::system::error_code& ec) {
            if (self->stopped) return;
            if (ec) return self->failed(ec, true);
            self->connected = true;
            self->write(true);
        });
    }

    // `fresh`: the connection was made for this request. A kept one the
    // sidecar has meanwhile closed fails once without its being gone.
    void write(bool fresh) {
        stream.expires_after(options.request_timeout);
        http::async_write(stream, request,
                          [self = shared_from_this(), fresh](const boost::system::error_code& ec, std::size_t) {
                              if (self->stopped) return;
                              if (ec) return self->failed(ec, fresh);
                              self->read(fresh);
                          });
    }

    void read(bool fresh) {
        response = {};
        buffer.clear();
        http::async_read(stream, buffer, response,
                         [self = shared_from_this(), fresh](const boost::system::error_code& ec, std::size_t) {
                             if (self->stopped) return;
                             if (ec) return self->failed(ec, fresh);
                             // Clearing the deadline keeps an idle kept connection from timing out
                             // between requests.
                             self->stream.expires_never();
                             // The sidecar asked to close, so the next pump() reconnects.
                             if (!self->response.keep_alive()) self->disconnect();
                             self->answered();
                         });
    }

    void disconnect() {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
        connected = false;
    }

    void failed(const boost::system::error_code& ec, bool fresh) {
        disconnect();
        busy = false;
        // The retry runs on a new connection and counts as fresh, so a second failure goes to
        // backoff instead of looping.
        if (!fresh) {
            pump();  // the same request again, on a new connection
            return;
        }
        // Logged once per outage. answered() resets `down`.
        if (!down) {
            down = true;
            say("the SDK sidecar at " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) +
                " does not answer (" + ec.message() + "); trying again until it does");
        }
        retry_later();
    }

    void retry_later() {
        waiting = true;
        retry_timer.expires_after(backoff);
        // The pause grows after each wait: with the defaults 250, 500, 1000, 2000, 4000, then 5000
        // ms repeatedly.
        backoff = std::min(backoff * 2, options.retry_longest);
        retry_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            // Cancellation by shutdown() or stop() arrives as an error and does nothing here.
            if (ec || self->stopped) return;
            self->waiting = false;
            self->pump();
        });
    }

    void answered() {
        busy = false;
        if (down) {
            down = false;
            say("the SDK sidecar answers again");
        }
        const int code = grpc_code(response);
        bool again_later = false;
        const std::string refusal = std::to_string(response.result_int()) + " " + response.body();
        switch (current.kind) {
            case Kind::ready:
                if (code == kOk) {
                    ready_done = true;
                    say("Ready");
                } else {
                    say("Ready refused: " + refusal);
                    again_later = true;
                }
                break;
            case Kind::health:
                // The ping is cleared even when refused; the next timer tick marks another.
                health_due = false;
                if (code != kOk) say("health ping refused: " + refusal);
                break;
            case Kind::shutdown:
                // Marked done whatever the code, so a refused Shutdown is logged but never resent.
                shutdown_done = true;
                health_timer.cancel();
                say(code == kOk ? std::string("Shutdown") : "Shutdown refused: " + refusal);
                finish_shutdown();
                break;
            case Kind::add:
                // AlreadyExists means the player is on the list, so it counts as added.
                if (code == kOk || code == kAlreadyExists) {
                    listed.insert(current.value);
                } else if (code == kOutOfRange) {
                    refused.insert(current.value);
                    say("the " + options.players_list + " list is full; player " + current.value +
                        " is added when another leaves");
                } else if (code == kNotFound) {
                    // This is permanent: next_op() never sends a list request again.
                    list_missing = true;
                    say("the game server declares no list '" + options.players_list + "'; players are not listed");
                } else {
                    say("adding player " + current.value + " refused: " + refusal);
                    again_later = true;
                }
                break;
            case Kind::remove:
                // NotFound on removal means the player is already off the list.
                if (code == kOk || code == kNotFound) {
                    listed.erase(current.value);
                    refused.clear();  // room for those the list turned away
                } else {
                    say("removing player " + current.value + " refused: " + refusal);
                    again_later = true;
                }
                break;
        }
        // The failed request stays implied by the state, so next_op() picks it again after the
        // pause. Success resets the backoff.
        if (again_later) {
            retry_later();
        } else {
            backoff = options.retry_first;
            pump();
        }
    }

    void finish_shutdown() {
        patience_timer.cancel();
        // The exchange makes the callback run once, whether the answer or the patience timer gets
        // there first.
        if (auto done = std::exchange(shutdown_callback, nullptr)) done();
    }

    void stop() {
        stopped = true;
        // The callback is dropped without a call, and `stopped` makes every pending handler return
        // at once.
        shutdown_callback = nullptr;
        health_timer.cancel();
        retry_timer.cancel();
        patience_timer.cancel();
        disconnect();
    }

    AgonesOptions options;
    std::ostream* log;
    tcp::endpoint endpoint;
    beast::tcp_stream stream;
    asio::steady_timer health_timer;
    asio::steady_timer retry_timer;
    asio::steady_timer patience_timer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    Op current{Kind::health, {}};

    bool stopped = false;
    bool connected = false;
    bool busy = false;     // a request is under way
    bool waiting = false;  // for the retry timer
    bool down = false;     // the sidecar did not answer the last try
    std::chrono::milliseconds backoff;

    bool ready_wanted = false, ready_done = false;
    bool health_due = false;
    bool shutdown_wanted = false, shutdown_done = false;
    std::function<void()> shutdown_callback;

    // The connected players; those the sidecar's list holds as far as its
    // answers tell; those it had no room for (tried again once one leaves).
    std::set<std::string> wanted, listed, refused;
    bool list_missing = false;
};

AgonesClient::AgonesClient(asio::io_context& io, AgonesOptions options, std::ostream* log)
    : impl_(std::make_shared<Impl>(io, std::move(options), log)) {
    // The first tick marks a ping due and pumps, so the first health request goes out during
    // construction.
    impl_->ping_health();
}

AgonesClient::~AgonesClient() { impl_->stop(); }

void AgonesClient::ready() {
    impl_->ready_wanted = true;
    impl_->pump();
}

void AgonesClient::player_joined(const std::string& id) {
    impl_->wanted.insert(id);
    impl_->pump();
}

void AgonesClient::player_left(const std::string& id) {
    impl_->wanted.erase(id);
    // Dropping the player from `refused` keeps it from being added after leaving; it is removed
    // only if listed.
    impl_->refused.erase(id);
    impl_->pump();
}

void AgonesClient::shutdown(std::function<void()> done) {
    auto& impl = *impl_;
    if (impl.shutdown_done) {
        if (done) done();
        return;
    }
    // A second call before the answer replaces the earlier callback, so only the latest one is
    // called.
    impl.shutdown_callback = std::move(done);
    if (impl.shutdown_wanted) return;
    impl.shutdown_wanted = true;
    // A pending ping is dropped so the shutdown is the next request sent.
    impl.health_due = false;
    impl.health_timer.cancel();
    impl.patience_timer.expires_after(impl.options.shutdown_patience);
    // The wait holds its own reference to Impl. For example, 1500 ms without an answer calls back
    // anyway.
    impl.patience_timer.async_wait([self = impl_](const boost::system::error_code& ec) {
        if (ec || self->stopped) return;
        self->say("Shutdown not confirmed within " + std::to_string(self->options.shutdown_patience.count()) + " ms");
        if (auto cb = std::exchange(self->shutdown_callback, nullptr)) cb();
    });
    // A retry's wait is cut short: the shutdown goes first and now.
    if (impl.waiting) {
        // A cancelled retry handler returns without clearing `waiting`, so it is cleared here.
        impl.retry_timer.cancel();
        impl.waiting = false;
    }
    // If a request is still under way, the shutdown is sent once that request is answered.
    impl.pump();
}

void AgonesClient::stop() { impl_->stop(); }

}  // namespace hall
