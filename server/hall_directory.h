#pragma once
// The fleet's directory of halls in Redis. Every call to Redis runs on one
// thread of its own with hiredis's blocking API and short time-outs; answers
// come back through `post` (the server hands them to its io_context), so a
// slow or missing Redis never holds up a player.
//
// Layout in Redis (one standalone instance):
//   eco:servers          sorted set: server id -> expiry, ms of Redis's clock
//   eco:srv:<id>         the server's entry (JSON, below), expiring with its TTL
//   eco:resv:<id>:<hall> sorted set: ticket -> expiry, seats held for players
//                        on their way to that hall
// Every change is one Lua script, so a seat is counted and taken in one step
// whichever server asks.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

struct redisContext;

namespace hall {

struct DirectoryHall {
    int hall = 0;
    std::string name;
    int players = 0;
    int free_lanes = 0;
    int capacity = 0;
    bool full = false;
};

struct DirectoryServer {
    std::string id;
    std::string tcp;  // "host:port"
    std::string ws;   // WebSocket URL
    std::vector<DirectoryHall> halls;
};

// The entry as stored in Redis, and back; nullopt-like empty id when the
// text is not an entry.
std::string directory_entry_json(const DirectoryServer& server);
DirectoryServer parse_directory_entry(const std::string& json);

// "redis://host:port" (port 6379 when absent); false when it is not one.
bool parse_redis_url(const std::string& url, std::string& host, int& port);

class HallDirectory {
public:
    // Runs `job` on the thread that owns the io_context.
    using Post = std::function<void(std::function<void()>)>;
    // Log lines go through `post` too; `log` may be null.
    HallDirectory(std::string host, int port, Post post, std::ostream* log);
    ~HallDirectory();
    HallDirectory(const HallDirectory&) = delete;
    HallDirectory& operator=(const HallDirectory&) = delete;

    struct Beat {
        bool ok = false;                     // Redis answered
        std::vector<int> held;               // seats held in each own hall, hall 1 first
        std::vector<DirectoryServer> fleet;  // every live server, this one too
    };
    // Registers `self` for `ttl` seconds and reads the fleet back. A beat
    // asked while another waits replaces it: a slow Redis sees one.
    void heartbeat(DirectoryServer self, double ttl, std::function<void(Beat)> done);

    // Holds a seat for `hold` seconds in `hall` of `server`: status "ok"
    // with the ticket, "full", or "no_such_hall" (no such server or hall,
    // or Redis out of reach).
    void reserve(const std::string& server, int hall, double hold,
                 std::function<void(std::string status, std::string ticket)> done);
    // Uses up a ticket of this server (`self_id`): the hall it holds a seat
    // in, or 0 when it is unknown, used or expired (or Redis is out of reach).
    void redeem(const std::string& self_id, const std::string& ticket, std::function<void(int hall)> done);
    // Takes the server out of the directory at once; a heartbeat not yet
    // sent is dropped.
    void leave(const std::string& self_id, std::function<void()> done);

    // Commands sent, for the benchmark.
    std::size_t commands() const;

private:
    using Job = std::function<void()>;
    void enqueue(Job job, bool is_beat = false);
    void run();
    // One script call; null on any failure (then the connection is dropped
    // and the loss logged once).
    struct ReplyDeleter {
        void operator()(void* reply) const;
    };
    using Reply = std::unique_ptr<void, ReplyDeleter>;
    Reply eval(int script, const std::vector<std::string>& args);
    bool connected();
    void lost(const std::string& why);
    void say(std::string line);
    void count_command();

    std::string host_;
    int port_;
    Post post_;
    std::ostream* log_;
    redisContext* context_ = nullptr;
    bool was_lost_ = false;  // a loss was logged; log the return
    bool ever_connected_ = false;
    double retry_at_ = 0.0;  // no reconnecting before this (monotonic s)
    std::vector<std::string> shas_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    Job beat_;  // the pending heartbeat, at most one
    bool stopping_ = false;
    std::size_t commands_ = 0;
    std::thread thread_;
};

}  // namespace hall
