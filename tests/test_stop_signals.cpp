/*
 * Tests that StopSignals turns the signals it watches into calls on a watcher instead of letting
 * them end the process, and that destroying it puts back the handling each signal had before.
 * Received collects every reported number with the thread that reported it, under one mutex, and
 * wakes waiters on each change. Tests block on it with a ten-second bounded wait, so a lost signal
 * fails the test rather than hanging it.
 */
#include "desktop/stop_signals.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The signal numbers the watcher reported, and on which threads.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> numbers;
    std::vector<std::thread::id> threads;

    // The thread id is kept so the first test can check that no report came on the test's own
    // thread.
    void add(int number) {
        std::lock_guard lock(mutex);
        numbers.push_back(number);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    // Returns false if fewer than count numbers arrived within ten seconds, which turns a lost
    // signal into a failed ASSERT.
    bool wait_for_count(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return numbers.size() >= count; });
    }
};

TEST(StopSignals, EachSignalReachesTheWatcherInsteadOfEndingTheProcess) {
    Received received;
    {
        StopSignals signals([&](int number) { received.add(number); });
        ASSERT_TRUE(signals.active());
        // Sent to the process, and to a thread that is busy elsewhere: the
        // handler runs on whichever thread takes it, the call on the watcher.
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        ASSERT_TRUE(received.wait_for_count(1));
        ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
        ASSERT_TRUE(received.wait_for_count(2));
        // The thread sleeps 300 ms so it is still alive when pthread_kill aims SIGHUP at it, yet
        // the report must still arrive through the watcher.
        std::thread busy([] { std::this_thread::sleep_for(300ms); });
        ASSERT_EQ(::pthread_kill(busy.native_handle(), SIGHUP), 0);
        busy.join();
        ASSERT_TRUE(received.wait_for_count(3));
    }
    // Checked after signals is destroyed at the end of the block, in the order the signals were
    // sent.
    EXPECT_EQ(received.numbers, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    for (const auto& id : received.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(StopSignals, TheHandlingFoundBeforeComesBack) {
    // Ignoring the signals beforehand gives a handling that is easy to tell apart from the
    // default; saved keeps what was there so it can be reinstalled at the end.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction saved[3] {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(::sigaction(StopSignals::SIGNALS[i], &ignore, &saved[i]), 0);
    {
        StopSignals signals([](int) {});
        ASSERT_TRUE(signals.active());
        struct sigaction now {};
        ::sigaction(SIGTERM, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_IGN);
    }
    for (int i = 0; i < 3; ++i) {
        struct sigaction now {};
        ::sigaction(StopSignals::SIGNALS[i], nullptr, &now);
        // Once StopSignals is gone each signal is ignored again; saved is then reinstalled so
        // later tests find the process as it was.
        EXPECT_EQ(now.sa_handler, SIG_IGN) << StopSignals::SIGNALS[i];
        ::sigaction(StopSignals::SIGNALS[i], &saved[i], nullptr);
    }
}

}  // namespace
