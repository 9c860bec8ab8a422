// Speech against a real speech-dispatcher: a private daemon per test whose
// output module writes each message to a file and takes a moment to "say"
// it, so interrupting, queueing and the text's bytes can all be observed.

#include "speech.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "support/speechd_harness.h"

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

}  // namespace
