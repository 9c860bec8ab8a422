// The records on disk: whole files read or refused, atomic replacement
// however the writer fails or is killed, and the clean-up of what killed
// writers left.

#include "desktop/record_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "records/record_file.h"
#include "test_records_support.h"

using Json = nlohmann::ordered_json;

namespace {

TEST(RecordRead, RejectsEverythingButWholeValidJson) {
    ScratchDir dir;
    const auto file = dir / "r.json";
    EXPECT_FALSE(read_record_file(file)) << "missing";
    std::filesystem::create_directory(dir / "d.json");
    EXPECT_FALSE(read_record_file(dir / "d.json")) << "a directory";

    struct Case { std::string bytes; bool readable; };
    const Case cases[] = {
        {"{\"a\": 1}", true},
        {"  [1, 2]\n", true},
        {"\"x\"", true},
        {"\xEF\xBB\xBF{}", true},  // a byte order mark is tolerated
        {"", false},
        {"{", false},
        {"{} {}", false},
        {"[1,]", false},
        {"NaN", false},
        {"[1e999]", false},
        {"[\"\\ud800\"]", false},            // lone surrogate escape
        {"[\"caf\xE9\"]", false},            // Latin-1, not UTF-8
        {"[\"\xC3\xA9\"] \xFF", false},
        {std::string("[\"a\0b\"]", 7), false},
        // No JSON text holds a NUL byte, wherever it stands.
        {std::string("{\"a\": 1}\0{\"b\": 2}", 17), false},
        {std::string("[1]\0", 4), false},
        {std::string("[1]\n\0\n", 6), false},
        {std::string("\0[1]", 4), false},
        {std::string(RECORD_MAX_DEPTH, '[') + std::string(RECORD_MAX_DEPTH, ']'), true},
        {std::string(RECORD_MAX_DEPTH + 1, '[') + std::string(RECORD_MAX_DEPTH + 1, ']'), false},
        {"[\"" + std::string(100000, '[') + "\"]", true},  // brackets inside a string do not nest
    };
    for (const auto& c : cases) {
        write_bytes(file, c.bytes);
        EXPECT_EQ(read_record_file(file).has_value(), c.readable) << c.bytes.substr(0, 40);
    }
    // Deep nesting far past the limit is refused quickly, without recursion.
    write_bytes(file, std::string(1'000'000, '[') + std::string(1'000'000, ']'));
    EXPECT_FALSE(read_record_file(file));
}

// The id of a process that has ended (and been reaped).
pid_t ended_process_id() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST(RecordTemporaries, OnlyStaleTemporariesOfRecordFilesAreRemoved) {
    ScratchDir dir;
    const std::vector<std::string> records = {"settings.json", "history.json"};
    const long ended = ended_process_id();
    const long parent = ::getppid();  // alive while this test runs
    const long own = ::getpid();      // taken as an earlier process's id
    EXPECT_EQ(record_temporary_name("settings.json", 12, 3), ".settings.json.12.3.tmp");

    const std::vector<std::string> stale = {
        record_temporary_name("settings.json", ended, 0),
        record_temporary_name("history.json", ended, 41),
        record_temporary_name("history.json", own, 2),
    };
    const std::vector<std::string> kept = {
        "settings.json",
        record_temporary_name("settings.json", parent, 0),   // its writer may be running
        record_temporary_name("progress.json", ended, 0),    // not one of the files named
        ".settings.json." + std::to_string(ended) + ".x.tmp",
        ".settings.json." + std::to_string(ended) + ".tmp",
        ".settings.json.0.1.tmp",
        ".settings.json.-5.1.tmp",
        "settings.json." + std::to_string(ended) + ".0.tmp",  // not hidden
        ".settings.json." + std::to_string(ended) + ".0.tmp.bak",
    };
    for (const auto& name : stale) write_bytes(dir / name, "{\"half");
    for (const auto& name : kept) write_bytes(dir / name, "{}");
    // Of an ended writer's id, yet locked by a live one (a writer whose id this
    // process cannot see), a directory and a link: all stay.
    const std::string locked = record_temporary_name("history.json", ended, 7);
    write_bytes(dir / locked, "{");
    const int lock_fd = ::open((dir / locked).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
    const std::string directory = record_temporary_name("history.json", ended, 8);
    std::filesystem::create_directory(dir / directory);
    const std::string link = record_temporary_name("history.json", ended, 9);
    std::filesystem::create_symlink("settings.json", dir / link);

    EXPECT_EQ(remove_stale_record_temporaries(dir.path(), records), stale.size());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {locked, directory, link});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir_entries(dir.path()), expected);
    ::close(lock_fd);
    EXPECT_EQ(remove_stale_record_temporaries(dir.path(), records), 1u) << "unlocked now";
    EXPECT_EQ(remove_stale_record_temporaries(dir / "missing", records), 0u);
}

class RecordWrite : public ::testing::Test {
protected:
    ScratchDir dir;
    std::filesystem::path file = dir / "r.json";
};

TEST_F(RecordWrite, WritesExactBytesAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(write_record_file(file, Json::parse(R"({"a": 1})")));
    EXPECT_EQ(read_bytes(file), "{\n  \"a\": 1\n}");
    ASSERT_TRUE(write_record_bytes(file, "[]"));
    EXPECT_EQ(read_bytes(file), "[]");
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"r.json"});
}

TEST_F(RecordWrite, FailureChangesNothingAndIsReported) {
    // A directory in the file's place cannot be replaced by a file.
    std::filesystem::create_directory(file);
    write_bytes(file / "inside", "keep");
    EXPECT_FALSE(write_record_bytes(file, "[]"));
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_EQ(read_bytes(file / "inside"), "keep");
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"r.json"});
    // A directory that does not exist.
    EXPECT_FALSE(write_record_bytes(dir / "missing" / "r.json", "[]"));
}

TEST_F(RecordWrite, DiskFullMidWriteKeepsTheOldFile) {
    write_bytes(file, "[\"old\"]");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file-size limit makes write() fail part-way, as a full disk does.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool ok = write_record_bytes(file, "[\"" + std::string(100000, 'n') + "\"]");
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have reported failure";
    EXPECT_EQ(read_bytes(file), "[\"old\"]");
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"r.json"});
}

TEST_F(RecordWrite, KeepsPermissionsAndSymbolicLinks) {
    write_bytes(dir / "target.json", "[]");
    ASSERT_EQ(::chmod((dir / "target.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("target.json", file);
    ASSERT_TRUE(write_record_bytes(file, "[1]"));
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(read_bytes(dir / "target.json"), "[1]");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "target.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A writer killed at any moment leaves the old or the new file, whole. Page
// contents outlive a killed process, so the flushes to disk play no part here
// and the test runs in memory when it can (a kill waits for a pending flush).
TEST(RecordWriteKill, KilledWriterLeavesOldOrNewContent) {
    std::error_code ec;
    const bool shm = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
    ScratchDir dir(shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path());
    const auto file = dir / "history.json";
    auto history = [](const std::string& tag) {
        Json list = Json::array();
        for (int i = 0; i < 3000; ++i) {
            Json e = Json::object();
            e["date"] = "2024-05-01T12:00:00";
            e["alley_id"] = tag;
            e["total_score"] = i % 301;
            e["league_id"] = "liga-20240501T120000-" + tag;
            list.push_back(e);
        }
        return format_record_json(list);
    };
    const std::string a = history("aaaa"), b = history("bbbbbbbb");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(write_record_bytes(file, a));
    // Kills spread over a few whole writes, however slow the machine is today.
    const auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const int spread_us = std::max(3000, static_cast<int>(4 * one_write.count()));

    std::mt19937 gen(7);
    std::uniform_int_distribution<int> delay_us(0, spread_us);
    int saw_a = 0, saw_b = 0;
    for (int round = 0; round < 60; ++round) {
        // The child first writes the content the file does not hold, so one
        // finished write is enough to change it.
        const bool holds_a = read_bytes(file) == a;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int k = 0;; ++k) write_record_bytes(file, (k % 2 == 0) == holds_a ? b : a);
        }
        ::usleep(static_cast<useconds_t>(delay_us(gen)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string now = read_bytes(file);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        ASSERT_TRUE(parse_record_text(now));
        (now == a ? saw_a : saw_b)++;
    }
    // Both contents were seen, and a killed writer leaves its temporary file
    // behind, so some kills did land in the middle of a write.
    EXPECT_GT(saw_a, 0);
    EXPECT_GT(saw_b, 0);
    const auto names = dir_entries(dir.path());
    const auto interrupted = std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); });
    EXPECT_GT(interrupted, 0);
    std::printf("kills: %d, mid-write: %d\n", 60, static_cast<int>(interrupted));
    // The next start clears what the killed writers left, and only that.
    EXPECT_EQ(remove_stale_record_temporaries(dir.path(), {"history.json"}), static_cast<std::size_t>(interrupted));
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"history.json"});
    const std::string kept = read_bytes(file);
    EXPECT_TRUE(kept == a || kept == b);
}

}  // namespace
