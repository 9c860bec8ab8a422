#include "desktop/speech.h"

#include <fcntl.h>
#include <libspeechd.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/scheduler.h"

namespace {

// Requests waiting for the worker. Only non-interrupting messages pile up
// (each is a few words of commentary); past this the daemon is clearly not
// keeping up and newer ones are dropped rather than grown without end.
constexpr std::size_t MAX_PENDING = 64;

// Daemon message ids whose report is held: either said and not finished, or
// finished before spd_say returned the id. Past this the oldest are
// forgotten; only a daemon that never reports gets near it.
constexpr std::size_t MAX_TRACKED = 256;

// Connections that can have finish reports at the same time (libspeechd's
// callbacks carry no pointer of ours, so each gets a callback of its own).
// The game has one; a connection beyond these speaks unreported.
constexpr std::size_t REPORT_SLOTS = 16;

// Speech-dispatcher's priority for every message. "message" waits behind
// another "message", in order, and is never cut by a later one; it cancels
// other clients' "text", "notification" and "progress" output and is not cut
// by it. "text" would not do: a newer "text" discards the ones still waiting,
// losing a queued achievement. "important" cannot be cut by the next message
// and holds back the screen reader's own speech. No priority alone both cuts
// the current message and keeps queued ones in order, so interrupting speech
// is a CANCEL of this connection's messages followed by the message.
constexpr SPDPriority MESSAGE_PRIORITY = SPD_MESSAGE;

using MessageId = SpeechOutput::MessageId;
using Finish = SpeechOutput::Finish;

struct Request {
    enum class Kind { say, silence };
    Kind kind = Kind::say;
    std::string text;
    bool interrupt = false;
    MessageId id = 0;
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

// Limits::reply is how long the worker may wait for the daemon to answer one
// command before the connection is treated as broken. The daemon answers
// queue commands at once; only a hung daemon gets near it. Writes give up
// after it. Replies are read by libspeechd's event thread, which must block
// for events as long as the connection is idle, so there is no receive
// time-out on the socket: the next speak() or stop() that finds the worker
// waiting longer shuts the socket down.
void set_send_timeout(int socket_fd, std::chrono::milliseconds limit) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    setsockopt(socket_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// How the messages of one Speech finished, and where that is reported. Its
// own mutex: it is reached from the user-interface thread, the worker and
// libspeechd's event thread, and never takes another lock inside.
class FinishReports {
public:
    void set_listener(Scheduler* ui, SpeechOutput::FinishListener listener) {
        std::lock_guard lock(mutex_);
        ui_ = listener ? ui : nullptr;
        listener_ = std::move(listener);
    }

    // Reports a message that never reached a daemon.
    void report(MessageId id, Finish finish) {
        std::lock_guard lock(mutex_);
        post(id, finish);
    }

    // The daemon took message `id` under its own id `daemon_id`.
    void sent(int daemon_id, MessageId id) {
        std::lock_guard lock(mutex_);
        const auto early = early_.find(daemon_id);
        if (early != early_.end()) {
            post(id, early->second);
            early_.erase(early);
            return;
        }
        in_flight_[daemon_id] = id;
        if (in_flight_.size() > MAX_TRACKED) in_flight_.erase(in_flight_.begin());
    }

    // The daemon reported the end or cancelling of `daemon_id` (on
    // libspeechd's event thread). The event may come before spd_say has
    // returned the id to the worker.
    void event(int daemon_id, Finish finish) {
        std::lock_guard lock(mutex_);
        const auto it = in_flight_.find(daemon_id);
        if (it == in_flight_.end()) {
            early_[daemon_id] = finish;
            if (early_.size() > MAX_TRACKED) early_.erase(early_.begin());
            return;
        }
        post(it->second, finish);
        in_flight_.erase(it);
    }

    // The connection is gone (its event thread joined): what it was saying
    // will never be reported by it.
    void connection_lost() {
        std::lock_guard lock(mutex_);
        for (const auto& [daemon_id, id] : in_flight_) post(id, Finish::cancelled);
        in_flight_.clear();
        early_.clear();
    }

private:
    void post(MessageId id, Finish finish) {
        if (ui_ == nullptr || !listener_) return;
        ui_->post([listener = listener_, id, finish] { listener(id, finish); });
    }

    std::mutex mutex_;
    Scheduler* ui_ = nullptr;
    SpeechOutput::FinishListener listener_;
    std::map<int, MessageId> in_flight_;
    std::map<int, Finish> early_;
};

// The report target of each connection that has reports, by slot. A slot is
// taken after the connection opens and given back only after spd_close has
// joined the connection's event thread, so a callback never sees its slot
// change under it.
std::array<std::atomic<FinishReports*>, REPORT_SLOTS> report_slots{};

template <std::size_t Slot>
void on_speech_event(std::size_t daemon_id, std::size_t /*client_id*/, SPDNotificationType type) {
    // spd_close cancels the event thread; not while it holds our lock.
    int previous = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    if (FinishReports* reports = report_slots[Slot].load()) {
        reports->event(static_cast<int>(daemon_id),
                       type == SPD_EVENT_END ? Finish::ended : Finish::cancelled);
    }
    pthread_setcancelstate(previous, nullptr);
}

template <std::size_t... Slot>
constexpr std::array<SPDCallback, sizeof...(Slot)> make_event_callbacks(std::index_sequence<Slot...>) {
    return {&on_speech_event<Slot>...};
}
constexpr auto EVENT_CALLBACKS = make_event_callbacks(std::make_index_sequence<REPORT_SLOTS>{});

int take_report_slot(FinishReports* reports) {
    for (std::size_t slot = 0; slot < REPORT_SLOTS; ++slot) {
        FinishReports* expected = nullptr;
        if (report_slots[slot].compare_exchange_strong(expected, reports)) return static_cast<int>(slot);
    }
    return -1;
}

}  // namespace

struct Speech::Channel {
    explicit Channel(Limits wait_limits) : limits(wait_limits) {}

    const Limits limits;
    std::mutex mutex;
    std::condition_variable wake;      // a request arrived, or closing began
    std::condition_variable finished;  // the worker has returned
    std::deque<Request> pending;
    bool closing = false;
    bool done = false;
    // A descriptor of our own for the socket of the worker's open
    // connection, -1 when none (libspeechd closes its descriptor by itself
    // when the connection breaks, and the number could be reused). Published
    // under the mutex and withdrawn before it is closed, so a hung daemon's
    // connection can be shut down to unblock the worker.
    int live_socket = -1;
    // Since when the worker has been inside libspeechd, if it is.
    std::optional<std::chrono::steady_clock::time_point> busy_since;
    MessageId last_id = 0;
    FinishReports reports;
    // A speaking rate set and not yet handed to the worker's connection
    // (the inner nothing: the daemon's own rate).
    std::optional<std::optional<int>> rate_change;

    // Under the mutex: whether the worker has waited on the daemon for
    // longer than a reply can take (opening a connection included).
    bool daemon_hung() const {
        return busy_since && std::chrono::steady_clock::now() - *busy_since >= limits.reply;
    }
    // Under the mutex: unblocks a worker that has waited on the daemon for
    // longer than a reply can take.
    void shut_hung_connection() {
        if (live_socket >= 0 && daemon_hung()) shutdown(live_socket, SHUT_RDWR);
    }
    // Under the mutex: reports every request still queued as cancelled and
    // drops it.
    void drop_pending() {
        for (const Request& request : pending) {
            if (request.kind == Request::Kind::say) reports.report(request.id, Finish::cancelled);
        }
        pending.clear();
    }
};

namespace {

// The worker's connection. Every libspeechd call happens on the worker.
class Connection {
public:
    // live_socket is published under mutex; see Speech::Channel. Writes
    // give up after reply_limit.
    Connection(std::mutex& mutex, int& live_socket, FinishReports& reports, std::chrono::milliseconds reply_limit)
        : mutex_(mutex), live_socket_(live_socket), reports_(reports), reply_limit_(reply_limit) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { drop(); }

    bool is_open() const { return handle_ != nullptr; }
    // Opens the connection at the environment's address (autospawning the
    // daemon if libspeechd can), selects Spanish and asks for finish
    // notifications. False if it could not speak.
    bool open();
    // Sends one request; false if any command failed.
    bool send(const Request& request);
    // Keeps the rate for this and every later connection. Going back to no
    // rate closes the connection: only a fresh one has the daemon's own rate
    // again, as the protocol has no command to restore it.
    void set_rate(std::optional<int> rate);
    // Closes the connection; what it was saying is reported cancelled.
    void drop();

private:
    void ask_for_reports();

    std::mutex& mutex_;
    int& live_socket_;
    FinishReports& reports_;
    const std::chrono::milliseconds reply_limit_;
    SPDConnection* handle_ = nullptr;
    std::optional<int> rate_;
    int slot_ = -1;          // report slot, -1 when the connection reports nothing
    bool said_ = false;      // a message went out on this connection
};

}  // namespace

bool Connection::open() {
    char* error = nullptr;
    // SPD_MODE_THREADED: libspeechd's event thread reads everything the
    // daemon sends, handing replies to this thread and calling back for
    // notifications. Commands still block this thread until their reply.
    SPDConnection* handle = spd_open2("ecopista", "main", nullptr, SPD_MODE_THREADED,
                                      nullptr, 1, &error);
    std::free(error);
    if (handle == nullptr) return false;
    // spd_open2 hands back a connection even when the daemon hung up before
    // answering the client name; such a connection has no stream left.
    const int watch = handle->stream != nullptr ? fcntl(handle->socket, F_DUPFD_CLOEXEC, 0) : -1;
    if (watch < 0) {
        spd_close(handle);
        return false;
    }
    set_send_timeout(handle->socket, reply_limit_);
    {
        std::lock_guard lock(mutex_);
        handle_ = handle;
        live_socket_ = watch;
    }
    if (spd_set_language(handle_, "es") != 0 || (rate_ && spd_set_voice_rate(handle_, *rate_) != 0)) {
        drop();
        return false;
    }
    ask_for_reports();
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

void Connection::ask_for_reports() {
    if (spd_set_notification_on(handle_, SPD_END) != 0 || spd_set_notification_on(handle_, SPD_CANCEL) != 0) {
        return;  // a daemon without notifications: its messages go unreported
    }
    slot_ = take_report_slot(&reports_);
    if (slot_ < 0) return;
    // Nothing has been said on this connection yet, so no event is missed.
    handle_->callback_end = EVENT_CALLBACKS[static_cast<std::size_t>(slot_)];
    handle_->callback_cancel = EVENT_CALLBACKS[static_cast<std::size_t>(slot_)];
}

bool Connection::send(const Request& request) {
    if (handle_ == nullptr) return false;
    if (request.kind == Request::Kind::silence) return spd_cancel(handle_) == 0;
    // Until this connection has said something there is nothing of ours to
    // cut, and a CANCEL would cost a round trip before the game's first word.
    if (request.interrupt && said_ && spd_cancel(handle_) != 0) return false;
    const int daemon_id = spd_say(handle_, MESSAGE_PRIORITY, request.text.c_str());
    if (daemon_id < 0) return false;
    said_ = true;
    if (slot_ >= 0) reports_.sent(daemon_id, request.id);
    return true;
}

void Connection::drop() {
    if (handle_ == nullptr) return;
    SPDConnection* handle = nullptr;
    int watch = -1;
    {
        std::lock_guard lock(mutex_);
        watch = std::exchange(live_socket_, -1);
        handle = std::exchange(handle_, nullptr);
    }
    // Joins the event thread: no callback runs for this connection after it.
    spd_close(handle);
    if (slot_ >= 0) report_slots[static_cast<std::size_t>(slot_)].store(nullptr);
    slot_ = -1;
    said_ = false;
    close(watch);
    reports_.connection_lost();
}

Speech::Speech(Limits limits) : channel_(std::make_shared<Channel>(limits)) {
    survive_sigpipe();
    worker_ = std::thread(run_worker, channel_);
}

Speech::~Speech() {
    Channel& channel = *channel_;
    // The scheduler may go once this object has; nothing is posted to it now.
    channel.reports.set_listener(nullptr, {});
    std::unique_lock lock(channel.mutex);
    channel.closing = true;
    channel.wake.notify_all();
    // An idle worker ends at once; one handing over what is queued ends once
    // the daemon has answered. A daemon already past the reply limit will
    // not answer, so there is nothing to wait for.
    if (!channel.daemon_hung()) {
        channel.finished.wait_for(lock, channel.limits.drain, [&] { return channel.done; });
    }
    if (!channel.done) {
        // Give up on what is queued and cut the connection, so the worker's
        // blocked read returns and it ends. A worker still inside the opening
        // handshake (or an autospawn) has no connection of ours yet: nothing
        // would end a wait for it.
        channel.drop_pending();
        if (channel.live_socket >= 0) {
            shutdown(channel.live_socket, SHUT_RDWR);
            channel.finished.wait_for(lock, channel.limits.abandon, [&] { return channel.done; });
        }
    }
    const bool done = channel.done;
    lock.unlock();
    if (done) {
        worker_.join();
    } else {
        // Still inside libspeechd (an autospawn, a handshake the daemon never
        // answered, or a cut it has not noticed yet). The worker holds its
        // own share of the channel, so it can finish after this object is
        // gone.
        worker_.detach();
    }
}

void Speech::speak(const std::string& text, bool interrupt) {
    if (text.empty()) return;
    Channel& channel = *channel_;
    std::lock_guard lock(channel.mutex);
    if (channel.closing) return;
    channel.shut_hung_connection();
    const MessageId id = ++channel.last_id;
    if (interrupt) {
        // They would be cut the moment they reached the daemon.
        channel.drop_pending();
    } else if (channel.pending.size() >= MAX_PENDING) {
        channel.reports.report(id, Finish::cancelled);
        return;
    }
    channel.pending.push_back({Request::Kind::say, text, interrupt, id});
    channel.wake.notify_one();
}

void Speech::stop() {
    Channel& channel = *channel_;
    std::lock_guard lock(channel.mutex);
    if (channel.closing) return;
    channel.shut_hung_connection();
    channel.drop_pending();
    channel.pending.push_back({Request::Kind::silence, {}, true, 0});
    channel.wake.notify_one();
}

SpeechOutput::MessageId Speech::last_message() const {
    std::lock_guard lock(channel_->mutex);
    return channel_->last_id;
}

void Speech::report_finish(Scheduler& ui, FinishListener listener) {
    channel_->reports.set_listener(&ui, std::move(listener));
}

void Speech::set_rate(std::optional<int> rate) {
    std::lock_guard lock(channel_->mutex);
    if (channel_->closing) return;
    // Kept apart from the queue: an interrupt that drops the queued messages
    // must not drop the rate the player chose.
    channel_->rate_change = rate;
    channel_->wake.notify_one();
}

void Speech::run_worker(const std::shared_ptr<Channel>& shared) {
    Channel& channel = *shared;
    {
        Connection connection(channel.mutex, channel.live_socket, channel.reports, channel.limits.reply);
        {
            std::lock_guard lock(channel.mutex);
            channel.busy_since = std::chrono::steady_clock::now();
        }
        connection.open();
        // Read afresh before each opening: closing may begin while a request
        // is being sent and cut its connection, and that send must not be
        // tried again on a new one.
        auto closing = [&] {
            std::lock_guard lock(channel.mutex);
            return channel.closing;
        };
        for (;;) {
            Request request;
            std::optional<std::optional<int>> rate_change;
            {
                std::unique_lock lock(channel.mutex);
                channel.busy_since.reset();
                channel.wake.wait(lock, [&] {
                    return channel.closing || !channel.pending.empty() || channel.rate_change;
                });
                rate_change = std::exchange(channel.rate_change, std::nullopt);
                if (channel.pending.empty() && !rate_change) break;  // closing, nothing left
                if (channel.pending.empty()) {
                    channel.busy_since = std::chrono::steady_clock::now();
                    lock.unlock();
                    connection.set_rate(*rate_change);
                    continue;
                }
                request = std::move(channel.pending.front());
                channel.pending.pop_front();
                channel.busy_since = std::chrono::steady_clock::now();
            }
            if (rate_change) connection.set_rate(*rate_change);
            // A failure drops the connection and a message is tried once
            // more on a fresh one (the daemon may have been restarted). While
            // closing, no new connection is opened: that could autospawn. A
            // new connection has nothing of ours to silence.
            const bool say = request.kind == Request::Kind::say;
            if (!say && !connection.is_open()) continue;
            bool sent = false;
            for (int attempt = 0; attempt < (say ? 2 : 1) && !sent; ++attempt) {
                if (!connection.is_open() && (closing() || !connection.open())) break;
                sent = connection.send(request);
                if (!sent) connection.drop();
            }
            if (!sent && say) channel.reports.report(request.id, Finish::cancelled);
        }
    }
    std::lock_guard lock(channel.mutex);
    channel.done = true;
    channel.finished.notify_all();
}
