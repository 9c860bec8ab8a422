#pragma once
// The game's voice: speech-dispatcher, the channel Linux screen readers speak
// through. It reaches the daemon at the address the environment gives
// (SPEECHD_ADDRESS, else the user's per-user socket, autospawning the daemon
// if none runs), so the player hears the game in their own screen reader's
// voice, or the system voice the daemon falls back to.
//
// speak() never waits for the daemon: it only queues the request for a
// worker thread that owns the connection. libspeechd waits for the daemon's
// reply to every command in both of its modes, so calling it on the
// user-interface thread could stall the game on a slow or hung daemon.
// Every failure is silent; a failed request drops the connection, the next
// request opens a new one (autospawning again), so speech comes back once a
// daemon is reachable.
//
// Finish reports (report_finish): the daemon is asked to notify the end and
// the cancelling of every message (SPD_END, SPD_CANCEL); libspeechd calls
// back on its own event thread, and the report is posted from there to the
// user-interface thread through the scheduler given. Messages this object
// never hands to a daemon (dropped by an interrupt or stop() while still
// queued here, or failing to send) and messages lost with a connection that
// broke are reported cancelled. A daemon that refuses the notifications
// leaves its messages unreported.
//
// Constructing the first Speech installs a do-nothing SIGPIPE handler unless
// the program already chose how to treat SIGPIPE: libspeechd writes with
// write(2), and a daemon that went away must not end the game.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "voice/speech_output.h"

class Speech final : public SpeechOutput {
public:
    // How long the daemon is waited for. The game uses the defaults; tests
    // stretch them so that a wait nothing ends shows as a hang.
    struct Limits {
        // A command the daemon has not answered in this long is taken as
        // hung: the next request cuts the connection, and closing gives up
        // on it at once.
        std::chrono::milliseconds reply;
        // Closing: how long the worker may take to hand over what is queued,
        // then to return once the connection it is blocked on is cut.
        std::chrono::milliseconds drain;
        std::chrono::milliseconds abandon;
    };
    static constexpr Limits DEFAULT_LIMITS{std::chrono::seconds(5), std::chrono::milliseconds(1000),
                                           std::chrono::milliseconds(500)};

    // Opens the connection in the background and sets the language to
    // Spanish; returns at once whether or not a daemon can be reached.
    explicit Speech(Limits limits = DEFAULT_LIMITS);
    // Hands what is still queued to a daemon that answers (waiting at most
    // limits.drain) and closes the connection. A daemon already past the
    // reply limit is not waited for, and a worker still inside libspeechd
    // with no connection of ours to cut is left to finish on its own.
    ~Speech() override;

    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    void speak(const std::string& text, bool interrupt = false) override;
    // Queued like a message, so it takes effect from the next message on.
    void set_rate(std::optional<int> rate) override;
    void stop() override;
    MessageId last_message() const override;
    void report_finish(Scheduler& ui, FinishListener listener) override;

private:
    struct Channel;
    static void run_worker(const std::shared_ptr<Channel>& channel);

    // Shared with the worker, which may outlive this object when a hung
    // daemon keeps it blocked past the close deadline.
    std::shared_ptr<Channel> channel_;
    std::thread worker_;
};
