#pragma once
// A private speech-dispatcher for tests: it runs in a temporary directory with
// its own configuration and socket, "speaks" by appending each message as a
// line to a file, and needs no sound card, display or D-Bus session. Tests
// that talk to it never reach the user's own daemon.
//
// Use (in-process, e.g. a GoogleTest fixture):
//
//   SpeechdHarness daemon;                 // nothing runs yet
//   if (!SpeechdHarness::available()) GTEST_SKIP() << "no speech-dispatcher";
//   ASSERT_TRUE(daemon.start());           // returns once it accepts clients
//   daemon.apply_client_environment();     // SPEECHD_ADDRESS, SPEECHD_CMD
//   Speech speech;  speech.speak("¡Hola!", true);
//   ASSERT_TRUE(daemon.wait_until([&] { return daemon.finished().size() == 1; }));
//   EXPECT_EQ(daemon.spoken(), std::vector<std::string>{"¡Hola!"});
//
// For another process (the game under an end-to-end test), pass
// client_environment() into its environment instead. The daemon is stopped
// and its directory removed when the harness is destroyed; stop() and start()
// may also be called in between to simulate a daemon that goes away and comes
// back at the same address.
//
// Every message takes speak_seconds to "say" after its line is written, so a
// test can interrupt it while it is being spoken; spoken() lists messages
// that started, finished() those that ran to their end. The daemon itself is
// configured by tests/support/start-speechd.sh, which shell tests can use
// directly.

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class SpeechdHarness {
public:
    explicit SpeechdHarness(double speak_seconds = 0.3);
    ~SpeechdHarness();
    SpeechdHarness(const SpeechdHarness&) = delete;
    SpeechdHarness& operator=(const SpeechdHarness&) = delete;

    // True when speech-dispatcher is installed on this machine.
    static bool available();

    // Starts the daemon (again, after stop()) and waits, at most 10 s, until
    // its socket accepts connections. False if it did not come up.
    bool start();
    // Stops the daemon and waits for it to exit. Captured lines are kept.
    void stop();
    bool running() const { return pid_ > 0; }

    // The temporary directory (configuration, socket, captures, logs).
    const std::string& dir() const { return dir_; }
    // The value for SPEECHD_ADDRESS: "unix_socket:<dir>/speechd.sock".
    std::string address() const;
    // What a client process needs in its environment: SPEECHD_ADDRESS, and
    // SPEECHD_CMD=/bin/false so a client that loses this daemon cannot
    // autospawn a real one at the same socket.
    std::vector<std::pair<std::string, std::string>> client_environment() const;
    // Sets client_environment() in this process, for an in-process client.
    void apply_client_environment() const;

    // Messages in the order the daemon began speaking them, one per line.
    std::vector<std::string> spoken() const;
    // Messages the daemon spoke to their end (not cut by an interrupt).
    std::vector<std::string> finished() const;

    // Polls condition every 10 ms until it holds or timeout passes; returns
    // its last value.
    static bool wait_until(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::vector<std::string> read_lines(const char* name) const;

    double speak_seconds_;
    std::string dir_;
    pid_t pid_ = -1;
};
