// Speech against a real speech-dispatcher: a private daemon per test whose
// output module writes each message to a file and takes a moment to "say"
// it, so interrupting, queueing and the text's bytes can all be observed.

#include "desktop/speech.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "support/manual_scheduler.h"
#include "support/speechd_harness.h"
#include "voice/speech_duration.h"
#include "voice/speech_pacer.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::Contains;

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class SpeechWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SpeechdHarness::available()) GTEST_SKIP() << "speech-dispatcher is not installed";
        ASSERT_TRUE(daemon_.start()) << "private speech-dispatcher did not start; logs in "
                                     << daemon_.dir();
        daemon_.apply_client_environment();
    }

    bool started(const std::string& text) {
        return SpeechdHarness::wait_until([&] { return contains(daemon_.spoken(), text); });
    }
    bool finished(const std::string& text) {
        return SpeechdHarness::wait_until([&] { return contains(daemon_.finished(), text); });
    }

    // Long enough that a message is still being said when the next request
    // reaches the daemon, even on a loaded machine.
    SpeechdHarness daemon_{0.6};
};

TEST_F(SpeechWithDaemon, InterruptCutsTheCurrentMessageAndDropsTheQueuedOnes) {
    Speech speech;
    speech.speak("uno", false);
    ASSERT_TRUE(started("uno"));
    speech.speak("dos", false);  // queued behind "uno"
    speech.speak("tres", true);
    ASSERT_TRUE(started("tres"));
    // The module says one message at a time, so by the time "tres" starts
    // "uno" has either finished or been cut, and "dos" spoken or dropped.
    EXPECT_THAT(daemon_.spoken(), ElementsAre("uno", "tres"));
    EXPECT_THAT(daemon_.finished(), Not(Contains("uno")));
}

TEST_F(SpeechWithDaemon, TwoInterruptsInARowLeaveOnlyTheSecondHeardInFull) {
    Speech speech;
    speech.speak("primero", true);
    ASSERT_TRUE(started("primero"));
    speech.speak("segundo", true);
    ASSERT_TRUE(finished("segundo"));
    EXPECT_THAT(daemon_.finished(), ElementsAre("segundo"));
}

TEST_F(SpeechWithDaemon, NonInterruptingSpeechWaitsBehindWhatIsBeingSaid) {
    // A shot summary and the two achievements it earned: none may cut or
    // replace another, and they keep their order.
    const std::vector<std::string> texts = {
        "Derribas siete bolos.", "Logro desbloqueado: primer strike.", "Logro desbloqueado: diez partidas."};
    Speech speech;
    speech.speak(texts[0], true);
    speech.speak(texts[1], false);
    speech.speak(texts[2], false);
    ASSERT_TRUE(finished(texts[2]));
    EXPECT_THAT(daemon_.finished(), ElementsAreArray(texts));
    EXPECT_THAT(daemon_.spoken(), ElementsAreArray(texts));
}

TEST_F(SpeechWithDaemon, EmptyTextNeitherSpeaksNorInterrupts) {
    Speech speech;
    speech.speak("uno", true);
    ASSERT_TRUE(started("uno"));
    speech.speak("", true);
    speech.speak("", false);
    ASSERT_TRUE(finished("uno"));
    EXPECT_THAT(daemon_.spoken(), ElementsAre("uno"));
}

TEST_F(SpeechWithDaemon, SpanishTextArrivesByteForByte) {
    const std::vector<std::string> texts = {
        "¡Strike! ¿Otra tirada?",
        "Pista húmeda: á é í ó ú, Á É Í Ó Ú, ñ Ñ, ü.",
        "Año récord: ¡pleno en el décimo cuadro!",
        "Derribas siete bolos. Quedan en pie el 7, el 8 y el 10.",
    };
    Speech speech;
    for (const auto& text : texts) speech.speak(text, false);
    ASSERT_TRUE(finished(texts.back()));
    EXPECT_THAT(daemon_.finished(), ElementsAreArray(texts));
}

// The player's speaking rate reaches the voice with every message after it,
// and going back to no rate gives the daemon's own again.
TEST_F(SpeechWithDaemon, RateSetReachesTheVoiceAndNoRateGivesTheDaemonsOwn) {
    // Each change waits for the message before it to begin: a rate set
    // while a message still waits in the queue is taken by that message too.
    Speech speech;
    speech.speak("uno", false);
    ASSERT_TRUE(started("uno"));
    speech.set_rate(50);
    speech.speak("dos", false);
    speech.speak("tres", false);
    ASSERT_TRUE(started("tres"));
    speech.set_rate(-30);
    speech.speak("cuatro", false);
    ASSERT_TRUE(started("cuatro"));
    speech.set_rate(std::nullopt);
    speech.speak("cinco", false);
    ASSERT_TRUE(finished("cinco"));
    EXPECT_THAT(daemon_.spoken(), ElementsAre("uno", "dos", "tres", "cuatro", "cinco"));
    EXPECT_THAT(daemon_.rates(), ElementsAre("0.00", "50.00", "50.00", "-30.00", "0.00"));
}

TEST_F(SpeechWithDaemon, SpeechComesBackAfterTheDaemonRestarts) {
    Speech speech;
    speech.speak("antes", true);
    ASSERT_TRUE(started("antes"));
    daemon_.stop();
    // Writing to the dead connection must neither raise SIGPIPE nor wedge
    // the connection for good.
    speech.speak("sin voz", true);
    ASSERT_TRUE(daemon_.start());
    speech.speak("después", true);
    EXPECT_TRUE(started("después"));
}

TEST_F(SpeechWithDaemon, StartsWithoutAnyDaemonAndSpeaksOnceOneRuns) {
    daemon_.stop();
    Speech speech;
    speech.speak("sin voz", true);
    speech.speak("tampoco", false);
    ASSERT_TRUE(daemon_.start());
    speech.speak("hola", true);
    EXPECT_TRUE(started("hola"));
}

TEST_F(SpeechWithDaemon, MessageSpokenJustBeforeClosingStillReachesTheDaemon) {
    {
        Speech speech;
        speech.speak("Hasta pronto.", true);
    }
    EXPECT_TRUE(finished("Hasta pronto."));
}

// Finish reports: libspeechd's event thread posts them to a manual scheduler
// whose posted tasks this thread (the "user-interface thread") runs.
class SpeechReports : public SpeechWithDaemon {
protected:
    using Finish = SpeechOutput::Finish;
    using MessageId = SpeechOutput::MessageId;

    void listen(Speech& speech) {
        speech.report_finish(ui_, [this](MessageId id, Finish finish) { reports_.emplace_back(id, finish); });
    }
    // Runs posted reports until `id` has one (bounded); how it finished.
    std::optional<Finish> finish_of(MessageId id) {
        std::optional<Finish> found;
        SpeechdHarness::wait_until([&] {
            ui_.run_posted();
            for (const auto& [reported, finish] : reports_) {
                if (reported == id) found = finish;
            }
            return found.has_value();
        });
        return found;
    }
    std::size_t reports_of(MessageId id) const {
        return static_cast<std::size_t>(std::count_if(reports_.begin(), reports_.end(),
                                                      [id](const auto& r) { return r.first == id; }));
    }

    ManualClock clock_;
    ManualScheduler ui_{clock_};
    std::vector<std::pair<MessageId, Finish>> reports_;
};

TEST_F(SpeechReports, EndIsReportedOnlyOnceTheDaemonHasSaidTheMessage) {
    Speech speech;
    listen(speech);
    EXPECT_EQ(speech.last_message(), 0u);
    speech.speak("", true);
    speech.speak("uno", false);
    ASSERT_EQ(speech.last_message(), 1u);
    ASSERT_EQ(finish_of(1), Finish::ended);
    EXPECT_TRUE(contains(daemon_.finished(), "uno"));
    EXPECT_EQ(reports_of(1), 1u);
}

TEST_F(SpeechReports, InterruptReportsTheCutAndTheDroppedMessagesCancelled) {
    Speech speech;
    listen(speech);
    speech.speak("uno", false);
    ASSERT_TRUE(started("uno"));
    speech.speak("dos", false);
    speech.speak("tres", true);
    ASSERT_EQ(finish_of(3), Finish::ended);
    EXPECT_EQ(finish_of(1), Finish::cancelled);
    EXPECT_EQ(finish_of(2), Finish::cancelled);
    for (MessageId id : {1, 2, 3}) EXPECT_EQ(reports_of(id), 1u) << id;
}

TEST_F(SpeechReports, StopSilencesWhatIsSaidAndWhatWaits) {
    Speech speech;
    listen(speech);
    speech.speak("uno", true);
    ASSERT_TRUE(started("uno"));
    speech.speak("dos", false);
    speech.stop();
    EXPECT_EQ(finish_of(1), Finish::cancelled);
    EXPECT_EQ(finish_of(2), Finish::cancelled);
    // The voice says one message at a time: had "uno" not been cut, it would
    // have ended before "tres" did.
    speech.speak("tres", false);
    ASSERT_TRUE(finished("tres"));
    EXPECT_THAT(daemon_.finished(), ElementsAre("tres"));
    EXPECT_THAT(daemon_.spoken(), ElementsAre("uno", "tres"));
}

TEST_F(SpeechReports, MessagesLostWithTheDaemonAreReportedCancelled) {
    Speech speech;
    listen(speech);
    speech.speak("uno", true);
    ASSERT_TRUE(started("uno"));
    daemon_.stop();
    speech.speak("dos", false);  // finds the connection broken; no daemon to reconnect to
    EXPECT_EQ(finish_of(1), Finish::cancelled);
    EXPECT_EQ(finish_of(2), Finish::cancelled);
}

TEST_F(SpeechReports, PacerWaitRunsAfterTheEndWithoutItsTimeLimit) {
    Speech speech;
    SpeechPacer pacer(speech, ui_, clock_);  // the manual clock never moves: no time limit fires
    bool ran = false;
    pacer.speak("Derribaste siete pines.");
    pacer.when_quiet([&] { ran = true; });
    bool early = false;
    ASSERT_TRUE(SpeechdHarness::wait_until([&] {
        ui_.run_posted();
        if (ran && !contains(daemon_.finished(), "Derribaste siete pines.")) early = true;
        return ran;
    }));
    EXPECT_FALSE(early) << "the wait ran before the daemon had said the message";
    EXPECT_TRUE(pacer.quiet());
}

// The harness's timed voice, and how it tells a message the player skipped
// from one the program cut on its own.
TEST(SpeechdTimedVoice, TakesTheEstimatedTimeAndListsEachCutWithItsCause) {
    if (!SpeechdHarness::available()) GTEST_SKIP() << "speech-dispatcher is not installed";
    SpeechdHarness daemon(SpeechdVoice::timed());
    ASSERT_TRUE(daemon.start()) << "logs in " << daemon.dir();
    daemon.apply_client_environment();
    const auto has_started = [&](const std::string& text) {
        return SpeechdHarness::wait_until([&] { return contains(daemon.spoken(), text); });
    };
    const std::string skipped = "Menú principal. Usa flecha arriba y flecha abajo para moverte.";
    const std::string cut_by_program = "Derribaste siete pines. Quedan en pie el siete y el diez.";
    Speech speech;
    speech.speak("¡Pavo!", false);
    ASSERT_TRUE(SpeechdHarness::wait_until([&] { return contains(daemon.finished(), "¡Pavo!"); }));
    speech.speak(skipped, false);
    ASSERT_TRUE(has_started(skipped));
    daemon.note_key("Down");
    speech.speak("Sí.", true);  // the player's answer cuts it
    ASSERT_TRUE(SpeechdHarness::wait_until([&] { return contains(daemon.finished(), "Sí."); }));
    speech.speak(cut_by_program, false);
    ASSERT_TRUE(has_started(cut_by_program));
    speech.speak("Cuadro 2 de 10.", true);  // no key: the program cut it
    ASSERT_TRUE(SpeechdHarness::wait_until([&] { return contains(daemon.finished(), "Cuadro 2 de 10."); }));

    const auto said = daemon.messages();
    ASSERT_EQ(said.size(), 5u);
    ASSERT_TRUE(said[0].ended.has_value());
    // A sleep lasts at least as long as asked.
    EXPECT_GE(*said[0].ended - said[0].started, 0.95 * estimated_speech_seconds("¡Pavo!"));
    EXPECT_FALSE(said[1].ended.has_value());
    EXPECT_FALSE(said[3].ended.has_value());
    const auto cut = daemon.cut();
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].text, skipped);
    EXPECT_EQ(cut[0].cut_by, "Sí.");
    EXPECT_EQ(cut[0].cause, CutCause::key);
    EXPECT_EQ(cut[1].text, cut_by_program);
    EXPECT_EQ(cut[1].cut_by, "Cuadro 2 de 10.");
    EXPECT_EQ(cut[1].cause, CutCause::program);
    const auto by_program = daemon.cut_by_program();
    ASSERT_EQ(by_program.size(), 1u);
    EXPECT_EQ(by_program[0].text, cut_by_program);
}

// How cuts are told apart, from a timeline written by hand: the voice's
// lines as start-speechd.sh writes them and the keys as note_key() does.
TEST(SpeechdHarnessCuts, TellsTheKeysAnswersFromTheProgramsOwnCuts) {
    SpeechdHarness daemon;  // never started: only its directory is used
    std::ofstream(daemon.dir() + "/events.txt") << R"(100.000 11 start Menú principal.
100.500 0 key Down
100.510 0 key Down
100.560 12 start Modo liga.
100.600 13 start Partida multijugador.
101.000 0 key Return
101.060 14 start Caminando hacia el salón...
101.140 15 start No se pudo conectar.
101.400 16 start Menú principal.
104.000 16 end
105.000 0 key space
107.000 17 start Derribaste siete pines.
107.500 18 start Cuadro 2 de 10.
109.000 18 end
110.000 19 start Sí.
)";
    const auto said = daemon.messages();
    ASSERT_EQ(said.size(), 9u);
    EXPECT_EQ(said[5].text, "Menú principal.");
    ASSERT_TRUE(said[5].ended.has_value());
    EXPECT_NEAR(*said[5].ended - said[5].started, 2.6, 1e-6);

    const auto cut = daemon.cut();
    const std::vector<std::pair<std::string, CutCause>> expected = {
        {"Menú principal.", CutCause::key},            // the first Down's answer cut it
        {"Modo liga.", CutCause::key},                 // the second Down's, after it
        {"Partida multijugador.", CutCause::key},      // Return's answer
        {"Caminando hacia el salón...", CutCause::unclear},  // Return's answer, cut at once
        {"No se pudo conectar.", CutCause::program},
        {"Derribaste siete pines.", CutCause::program},  // 2 s after a key that said nothing
    };
    ASSERT_EQ(cut.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(cut[i].text, expected[i].first) << i;
        EXPECT_EQ(cut[i].cause, expected[i].second) << cut[i].text;
    }
    EXPECT_EQ(cut[4].cut_by, "Menú principal.");
    const auto by_program = daemon.cut_by_program();
    ASSERT_EQ(by_program.size(), 2u);
    EXPECT_EQ(by_program[0].text, "No se pudo conectar.");
    EXPECT_EQ(by_program[1].text, "Derribaste siete pines.");
}

// A daemon that accepts the connection but never answers: libspeechd would
// wait for its reply forever, so speak must not be waiting on libspeechd.
TEST(SpeechWithoutAnswer, SpeakReturnsWhileTheDaemonNeverReplies) {
    std::string dir = "/tmp/ecopista-mute-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/speechd.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);  // never accepted, never answered
    setenv("SPEECHD_ADDRESS", ("unix_socket:" + path).c_str(), 1);
    setenv("SPEECHD_CMD", "/bin/false", 1);

    {
        Speech speech;
        auto calls = std::async(std::launch::async, [&] {
            for (int i = 0; i < 10; ++i) speech.speak("¿Hay alguien?", i % 2 == 0);
        });
        // A generous bound, not a timing: blocked calls would never return.
        EXPECT_EQ(calls.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        // Closing the listener ends the pending connection, so the worker
        // stops waiting and the destructor can finish.
        close(listener);
    }
    std::filesystem::remove_all(dir);
}

// A speech-dispatcher stand-in that answers every command of its first
// connection up to the first one starting with hang_at and then nothing more
// (a daemon that hung mid-command, or at the opening handshake), and every
// later connection in full, unless every connection is to hang alike.
class HangingDaemon {
public:
    explicit HangingDaemon(std::string hang_at = "SPEAK", bool every_connection = false)
        : hang_at_(std::move(hang_at)), every_connection_(every_connection) {
        dir_ = "/tmp/ecopista-hung-XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) return;
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (dir_ + "/speechd.sock").c_str(), sizeof address.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0) {
            return;
        }
        acceptor_ = std::thread([this] {
            for (bool first = true;; first = false) {
                const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                std::lock_guard lock(mutex_);
                connections_.push_back(fd);
                servers_.emplace_back([this, fd, first] { serve(fd, first || every_connection_); });
            }
        });
    }
    ~HangingDaemon() {
        shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        hang_up();
        for (auto& server : servers_) server.join();
        for (const int fd : connections_) close(fd);
        close(listener_);
        std::filesystem::remove_all(dir_);
    }
    std::string address() const { return "unix_socket:" + dir_ + "/speechd.sock"; }
    // Ends every connection from this side, as a daemon that finally exits.
    void hang_up() {
        std::lock_guard lock(mutex_);
        for (const int fd : connections_) shutdown(fd, SHUT_RDWR);
    }
    bool hung() {
        std::lock_guard lock(mutex_);
        return hung_;
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    void reply(int fd, const std::string& text) { [[maybe_unused]] auto n = write(fd, text.data(), text.size()); }

    void serve(int fd, bool hang) {
        std::string buffer, text;
        bool in_data = false;
        bool hung_here = false;
        char chunk[512];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if (hang && hung_here) continue;  // never answers again
                if (in_data) {
                    if (line == ".") {
                        in_data = false;
                        std::lock_guard lock(mutex_);
                        texts_.push_back(text);
                        reply(fd, "225-" + std::to_string(texts_.size()) + "\r\n225 OK MESSAGE QUEUED\r\n");
                    } else {
                        text += line;
                    }
                } else if (hang && strncasecmp(line.c_str(), hang_at_.c_str(), hang_at_.size()) == 0) {
                    hung_here = true;
                    std::lock_guard lock(mutex_);
                    hung_ = true;
                } else if (strcasecmp(line.c_str(), "SPEAK") == 0) {
                    in_data = true;
                    text.clear();
                    reply(fd, "230 OK RECEIVING DATA\r\n");
                } else {
                    reply(fd, "200 OK\r\n");
                }
            }
        }
    }

    const std::string hang_at_;
    const bool every_connection_;
    std::string dir_;
    int listener_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> servers_;
    bool hung_ = false;
    std::vector<std::string> texts_;
};

TEST(SpeechWithHungDaemon, SpeechComesBackOnceTheDaemonHasNotAnsweredForTooLong) {
    HangingDaemon daemon;
    setenv("SPEECHD_ADDRESS", daemon.address().c_str(), 1);
    setenv("SPEECHD_CMD", "/bin/false", 1);
    Speech speech;
    speech.speak("uno", false);
    ASSERT_TRUE(SpeechdHarness::wait_until([&] { return daemon.hung(); }));
    // Past the 5 s a reply may take, the next request gives up on the
    // connection; both messages are said on a new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5300));
    speech.speak("dos", false);
    EXPECT_TRUE(SpeechdHarness::wait_until([&] { return daemon.texts().size() == 2; }));
    EXPECT_THAT(daemon.texts(), ElementsAre("uno", "dos"));
}

// Closing waits only for what something will end. Every limit a case does not
// rely on is an hour, so a wait nothing ends shows as a destructor that does
// not return.
TEST(SpeechClosing, WaitsOnlyForWhatTheWorkerOrTheDaemonCanEnd) {
    using std::chrono::hours;
    using std::chrono::milliseconds;
    const std::string handshake = "SET SELF CLIENT_NAME";
    struct Case {
        const char* what;
        std::string hang_at;
        Speech::Limits limits;
    };
    // Every connection hangs alike, so a worker that opened another one
    // after the cut would be stuck again.
    const Case cases[] = {
        // The drain is over at once; there is no connection of ours to cut,
        // so nothing would end a wait for the worker.
        {"handshake unanswered, drain over", handshake, {hours(1), milliseconds(0), hours(1)}},
        // A daemon past the reply limit will not take what is queued.
        {"handshake unanswered past the reply limit", handshake, {milliseconds(50), hours(1), hours(1)}},
        // Cutting an open connection returns the worker, which ends the wait.
        {"SPEAK unanswered past the reply limit", "SPEAK", {milliseconds(50), hours(1), hours(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HangingDaemon daemon(c.hang_at, true);
        setenv("SPEECHD_ADDRESS", daemon.address().c_str(), 1);
        setenv("SPEECHD_CMD", "/bin/false", 1);
        auto speech = std::make_unique<Speech>(c.limits);
        speech->speak("uno", false);
        if (!SpeechdHarness::wait_until([&] { return daemon.hung(); })) {
            daemon.hang_up();  // so that closing ends whatever the worker is at
            ADD_FAILURE() << "the daemon never received " << c.hang_at;
            continue;
        }
        // The worker has been waiting since before the daemon went quiet;
        // this takes it past the short reply limits.
        std::this_thread::sleep_for(milliseconds(100));
        auto closing = std::async(std::launch::async, [&] { speech.reset(); });
        // A generous bound, not a timing: a wait nothing ends lasts an hour.
        EXPECT_TRUE(closing.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
            << "closing is still waiting for something that will not happen";
        // Lets a destructor still waiting, or a worker left behind, finish.
        daemon.hang_up();
        closing.get();
    }
}

}  // namespace
