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
// that started, finished() those that ran to their end. A timed voice
// (SpeechdVoice::timed(), ::espeak()) instead takes as long as a Spanish
// voice takes to say each text, so a test sees what a player would hear:
// messages() gives each message's start and end, cut() those cut before
// their end by a later message, and whether a key noted with note_key()
// explains the cut. The daemon itself is configured by
// tests/support/start-speechd.sh, which shell tests can use directly.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// How long the private daemon's voice takes to say a message.
struct SpeechdVoice {
    // Each message lasts this long after it starts.
    double seconds = 0.3;
    // When not empty: an executable printing how long its one argument takes
    // to say; each message lasts that long (seconds is ignored).
    std::string duration_command;

    static SpeechdVoice fixed(double seconds) { return {seconds, {}}; }
    // As long as the game's own estimate for a Spanish voice at the default
    // rate (estimated_speech_seconds): deterministic and cheap.
    static SpeechdVoice timed();
    // As long as espeak-ng's Spanish voice, measured for each message (needs
    // espeak-ng and sox; costs a synthesis per message).
    static SpeechdVoice espeak();
};

// One message as the voice said it. Times are Unix times in seconds
// (CLOCK_REALTIME), comparable with each other and with note_key().
struct SpokenMessage {
    std::string text;
    double started = 0.0;
    std::optional<double> ended;  // none when it was cut (or is still going)
};

// A message cut before its end by the next one the voice began, and what
// cut it, judged from the keys noted with note_key() (see CutCause).
enum class CutCause {
    // The next message is a key's answer: the first message the voice began
    // after the key, within RESPONSE_S, that no earlier key claimed (quick
    // keys are answered in order).
    key,
    // The cut message itself is a key's answer, begun within KEY_LAG_S of
    // the key: it may have begun before the key reached the program and
    // then been cut by the key's true answer, or be that answer, cut at once
    // by the program. Timing cannot tell these apart.
    unclear,
    // Neither: the program cut it on its own.
    program,
};

struct CutMessage {
    std::string text;
    std::string cut_by;
    CutCause cause = CutCause::program;
};

class SpeechdHarness {
public:
    // How soon after a key its answer begins: the key is noted just before
    // it is sent, and an answer takes tens of milliseconds.
    static constexpr double RESPONSE_S = 1.0;
    static constexpr double KEY_LAG_S = 0.15;

    explicit SpeechdHarness(double speak_seconds = 0.3);
    explicit SpeechdHarness(SpeechdVoice voice);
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
    // The speaking rate each message of spoken() was given to the voice
    // with, as the module writes it ("0.00" for the daemon's default).
    std::vector<std::string> rates() const;

    // Every message begun so far, in order, with its start and end.
    std::vector<SpokenMessage> messages() const;
    // Records that a key is about to be sent to the program under test.
    void note_key(const std::string& name) const;
    // The messages cut by a later message before their end, in order.
    std::vector<CutMessage> cut() const;
    // Those of cut() that no noted key can explain (CutCause::program).
    std::vector<CutMessage> cut_by_program() const;

    // Polls condition every 10 ms until it holds or timeout passes; returns
    // its last value.
    static bool wait_until(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::vector<std::string> read_lines(const char* name) const;

    SpeechdVoice voice_;
    std::string dir_;
    pid_t pid_ = -1;
};
