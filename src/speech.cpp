#include "speech.h"

#include <libspeechd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

namespace {

// Requests waiting for the worker. Only non-interrupting messages pile up
// (each is a few words of commentary); past this the daemon is clearly not
// keeping up and newer ones are dropped rather than grown without end.
constexpr std::size_t MAX_PENDING = 64;

// How long the worker waits for the daemon to answer one command before it
// treats the connection as broken. The daemon answers queue commands at once;
// only a hung daemon gets near this.
constexpr int REPLY_TIMEOUT_SECONDS = 5;

// How long closing waits for the worker to hand over what is queued, and then
// for a blocked worker to notice its socket was shut down. Past both the
// worker is left to finish on its own.
constexpr auto CLOSE_DRAIN = std::chrono::milliseconds(1000);
constexpr auto CLOSE_ABANDON = std::chrono::milliseconds(500);

// Speech-dispatcher's priority for every message. "message" waits behind
// another "message", in order, and is never cut by a later one; it cancels
// other clients' "text", "notification" and "progress" output and is not cut
// by it. "text" would not do: a newer "text" discards the ones still waiting,
// losing a queued achievement. "important" cannot be cut by the next message
// and holds back the screen reader's own speech. No priority alone both cuts
// the current message and keeps queued ones in order, so interrupting speech
// is a CANCEL of this connection's messages followed by the message.
constexpr SPDPriority MESSAGE_PRIORITY = SPD_MESSAGE;

struct Request {
    std::string text;
    bool interrupt = false;
    // A change of speaking rate instead of a message.
    bool rate_change = false;
    std::optional<int> rate;
};

void on_sigpipe(int) {}

// libspeechd writes to its socket with write(2), so a daemon that has gone
// away raises SIGPIPE, whose default action would end the game. A handler
// that does nothing turns that into a failed write (EPIPE). A handler rather
// than blocking the signal in the worker: a blocked mask would be inherited
// by the daemon libspeechd autospawns, and by every synthesizer it runs;
// handlers are reset on exec. A disposition the program chose itself is
// left alone.
void survive_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
        struct sigaction quiet {};
        quiet.sa_handler = on_sigpipe;
        sigemptyset(&quiet.sa_mask);
        quiet.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &quiet, nullptr);
    });
}

void set_reply_timeout(int socket_fd) {
    timeval timeout{};
    timeout.tv_sec = REPLY_TIMEOUT_SECONDS;
    setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(socket_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

struct Speech::Channel {
    std::mutex mutex;
    std::condition_variable wake;      // a request arrived, or closing began
    std::condition_variable finished;  // the worker has returned
    std::deque<Request> pending;
    bool closing = false;
    bool done = false;
    // Socket of the worker's open connection, -1 when none. Published under
    // the mutex and withdrawn before the connection is closed, so closing can
    // shut it down to unblock a worker stuck waiting on a hung daemon.
    int live_socket = -1;
};

namespace {

// The worker's connection. Every libspeechd call happens on the worker.
class Connection {
public:
    // live_socket is published under mutex; see Speech::Channel.
    Connection(std::mutex& mutex, int& live_socket) : mutex_(mutex), live_socket_(live_socket) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { drop(); }

    bool is_open() const { return handle_ != nullptr; }
    // Opens the connection at the environment's address (autospawning the
    // daemon if libspeechd can) and selects Spanish. False if that failed.
    bool open();
    // Sends one request; false if any command failed.
    bool send(const Request& request);
    // Keeps the rate for this and every later connection. Going back to no
    // rate closes the connection: only a fresh one has the daemon's own rate
    // again, as the protocol has no command to restore it.
    void set_rate(std::optional<int> rate);
    void drop();

private:
    std::mutex& mutex_;
    int& live_socket_;
    SPDConnection* handle_ = nullptr;
    std::optional<int> rate_;
};

}  // namespace

bool Connection::open() {
    char* error = nullptr;
    // SPD_MODE_SINGLE: replies are read on this thread. The threaded mode
    // only adds an event thread (for callbacks we do not use) and still
    // blocks the caller until the reply arrives.
    SPDConnection* handle = spd_open2("ecopista", "main", nullptr, SPD_MODE_SINGLE,
                                      nullptr, 1, &error);
    std::free(error);
    if (handle == nullptr) return false;
    // spd_open2 hands back a connection even when the daemon hung up before
    // answering the client name; such a connection has no stream left.
    if (handle->stream == nullptr) {
        spd_close(handle);
        return false;
    }
    set_reply_timeout(handle->socket);
    {
        std::lock_guard lock(mutex_);
        handle_ = handle;
        live_socket_ = handle->socket;
    }
    if (spd_set_language(handle_, "es") != 0 || (rate_ && spd_set_voice_rate(handle_, *rate_) != 0)) {
        drop();
        return false;
    }
    return true;
}

void Connection::set_rate(std::optional<int> rate) {
    const bool was_set = rate_.has_value();
    rate_ = rate;
    if (handle_ == nullptr) return;  // the next open applies it
    if (!rate) {
        if (was_set) drop();
        return;
    }
    if (spd_set_voice_rate(handle_, *rate) != 0) drop();
}

bool Connection::send(const Request& request) {
    if (handle_ == nullptr) return false;
    if (request.interrupt && spd_cancel(handle_) != 0) return false;
    return spd_say(handle_, MESSAGE_PRIORITY, request.text.c_str()) >= 0;
}

void Connection::drop() {
    if (handle_ == nullptr) return;
    SPDConnection* handle = nullptr;
    {
        std::lock_guard lock(mutex_);
        live_socket_ = -1;
        handle = std::exchange(handle_, nullptr);
    }
    spd_close(handle);
}

Speech::Speech() : channel_(std::make_shared<Channel>()) {
    survive_sigpipe();
    worker_ = std::thread(run_worker, channel_);
}

Speech::~Speech() {
    Channel& channel = *channel_;
    std::unique_lock lock(channel.mutex);
    channel.closing = true;
    channel.wake.notify_all();
    if (!channel.finished.wait_for(lock, CLOSE_DRAIN, [&] { return channel.done; })) {
        // A daemon that does not answer: give up on what is queued and cut
        // the connection so the worker's blocked read returns.
        channel.pending.clear();
        if (channel.live_socket >= 0) shutdown(channel.live_socket, SHUT_RDWR);
        channel.finished.wait_for(lock, CLOSE_ABANDON, [&] { return channel.done; });
    }
    const bool done = channel.done;
    lock.unlock();
    if (done) {
        worker_.join();
    } else {
        // Still inside libspeechd (an autospawn or a connect that has not
        // returned). The worker holds its own share of the channel, so it
        // can finish after this object is gone.
        worker_.detach();
    }
}

void Speech::speak(const std::string& text, bool interrupt) {
    if (text.empty()) return;
    std::lock_guard lock(channel_->mutex);
    if (channel_->closing) return;
    if (channel_->pending.size() >= MAX_PENDING && !interrupt) return;
    Request request;
    request.text = text;
    request.interrupt = interrupt;
    channel_->pending.push_back(std::move(request));
    channel_->wake.notify_one();
}

void Speech::set_rate(std::optional<int> rate) {
    std::lock_guard lock(channel_->mutex);
    if (channel_->closing) return;
    Request request;
    request.rate_change = true;
    request.rate = rate;
    channel_->pending.push_back(std::move(request));
    channel_->wake.notify_one();
}

void Speech::run_worker(const std::shared_ptr<Channel>& shared) {
    Channel& channel = *shared;
    {
        Connection connection(channel.mutex, channel.live_socket);
        connection.open();
        for (;;) {
            Request request;
            bool closing = false;
            {
                std::unique_lock lock(channel.mutex);
                channel.wake.wait(lock, [&] { return channel.closing || !channel.pending.empty(); });
                if (channel.pending.empty()) break;  // closing, nothing left
                request = std::move(channel.pending.front());
                channel.pending.pop_front();
                closing = channel.closing;
            }
            if (request.rate_change) {
                connection.set_rate(request.rate);
                continue;
            }
            // A failure drops the connection and the request is tried once
            // more on a fresh one (the daemon may have been restarted). While
            // closing, no new connection is opened: that could autospawn.
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (!connection.is_open() && (closing || !connection.open())) break;
                if (connection.send(request)) break;
                connection.drop();
            }
        }
    }
    std::lock_guard lock(channel.mutex);
    channel.done = true;
    channel.finished.notify_all();
}
