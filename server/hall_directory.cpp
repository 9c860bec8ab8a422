/*
 * Keeps this server's entry and seat holds in a shared Redis directory, with every Redis call made
 * on one worker thread. The public calls wrap their work as jobs; enqueue stores them and wakes
 * run, which takes queued jobs before the single pending heartbeat. Each job goes through eval,
 * which connects on demand, loads the Lua scripts once per connection and runs them by hash; lost
 * drops the connection and throttles reconnecting. Results and log lines go back to the caller
 * only through post_.
 */
#include "hall_directory.h"

#include <hiredis/hiredis.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include <nlohmann/json.hpp>

namespace hall {

namespace {

// Redis's own clock stamps every expiry, so servers with skewed clocks
// agree on what has expired.
constexpr const char* kNow =
    "local t = redis.call('TIME')\n"
    "local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)\n";

// ARGV: id, entry, ttl in ms, number of halls. Returns {held seats per
// hall, every live entry}. Seats of tickets already used ("seated") are in
// the entry's players from now on, so they stop counting apart.
const std::string kHeartbeat = std::string(kNow) + R"(
local id = ARGV[1]
local ttl = tonumber(ARGV[3])
redis.call('SET', 'eco:srv:' .. id, ARGV[2], 'PX', ttl)
redis.call('ZADD', 'eco:servers', now + ttl, id)
redis.call('ZREMRANGEBYSCORE', 'eco:servers', '-inf', now)
local held = {}
for h = 1, tonumber(ARGV[4]) do
  local k = 'eco:resv:' .. id .. ':' .. h
  redis.call('ZREMRANGEBYSCORE', k, '-inf', now)
  held[h] = redis.call('ZCARD', k)
  redis.call('DEL', 'eco:seated:' .. id .. ':' .. h)
end
local fleet = {}
for _, s in ipairs(redis.call('ZRANGE', 'eco:servers', 0, -1)) do
  local v = redis.call('GET', 'eco:srv:' .. s)
  if v then fleet[#fleet + 1] = v end
end
return {held, fleet}
)";

// ARGV: server, hall, ticket, hold in ms. A seat is free when the players
// the server last reported, the seats held and the seats taken since its
// last report leave room.
const std::string kReserve = std::string(kNow) + R"(
local v = redis.call('GET', 'eco:srv:' .. ARGV[1])
if not v then return 'no_such_hall' end
local hall = tonumber(ARGV[2])
local found = nil
for _, h in ipairs(cjson.decode(v).halls) do
  if h.hall == hall then found = h end
end
if not found then return 'no_such_hall' end
local k = 'eco:resv:' .. ARGV[1] .. ':' .. ARGV[2]
redis.call('ZREMRANGEBYSCORE', k, '-inf', now)
local taken = found.players + redis.call('ZCARD', k) + redis.call('SCARD', 'eco:seated:' .. ARGV[1] .. ':' .. ARGV[2])
if taken >= found.capacity then return 'full' end
local hold = tonumber(ARGV[4])
redis.call('ZADD', k, now + hold, ARGV[3])
redis.call('PEXPIRE', k, hold * 2)
return 'ok'
)";

// ARGV: server, hall, ticket. The hall, or 0 for a ticket unknown, used or
// expired.
const std::string kRedeem = std::string(kNow) + R"(
local k = 'eco:resv:' .. ARGV[1] .. ':' .. ARGV[2]
local s = redis.call('ZSCORE', k, ARGV[3])
if not s or tonumber(s) < now then return 0 end
redis.call('ZREM', k, ARGV[3])
local seated = 'eco:seated:' .. ARGV[1] .. ':' .. ARGV[2]
redis.call('SADD', seated, ARGV[3])
redis.call('PEXPIRE', seated, 60000)
return tonumber(ARGV[2])
)";

// ARGV: server.
const std::string kLeave = R"(
redis.call('ZREM', 'eco:servers', ARGV[1])
redis.call('DEL', 'eco:srv:' .. ARGV[1])
return 1
)";

// The first three scripts take Redis's clock in ms: TIME seconds 1000 and microseconds 123456 give
// 1000123. Reserve counts players plus live holds plus seated against capacity, so 37 players, 2
// holds and 1 seated fill a capacity of 40. Redeem moves a live ticket from the holds to the
// seated set, which expires 60 s after the last redeem unless a heartbeat clears it first.
enum Script { heartbeat_script, reserve_script, redeem_script, leave_script };
// Indexed by Script, and shas_ keeps the hashes in this same order, so the enum and this list must
// stay aligned.
const std::string* const kScripts[] = {&kHeartbeat, &kReserve, &kRedeem, &kLeave};

// Connecting and every command give up after this long.
constexpr int kTimeoutMs = 300;
// A Redis out of reach is tried again at most this often.
constexpr double kRetrySeconds = 1.0;

// Monotonic seconds for the reconnect throttle, so a change of wall clock cannot move a retry.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Builds the 32 hex digits of a ticket from two 64-bit draws, each written low nibble first, using
// a generator seeded once per thread.
std::string random_hex() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 2; ++i) {
        auto v = gen();
        for (int j = 0; j < 16; ++j, v >>= 4) out += digits[v & 15];
    }
    return out;
}

redisReply* as_reply(void* p) { return static_cast<redisReply*>(p); }

}  // namespace

// Writes every field that parse_directory_entry reads back; the reserve script reads players and
// capacity from this text.
std::string directory_entry_json(const DirectoryServer& server) {
    nlohmann::json halls = nlohmann::json::array();
    for (const auto& h : server.halls)
        halls.push_back({{"hall", h.hall},
                         {"name", h.name},
                         {"players", h.players},
                         {"free_lanes", h.free_lanes},
                         {"capacity", h.capacity},
                         {"full", h.full}});
    return nlohmann::json{{"id", server.id}, {"tcp", server.tcp}, {"ws", server.ws}, {"halls", halls}}.dump();
}

DirectoryServer parse_directory_entry(const std::string& json) {
    DirectoryServer out;
    // Parsing without exceptions gives a discarded value on bad JSON, which the is_object test
    // rejects; a missing or mistyped field then returns an empty entry, whose empty id callers
    // skip.
    const auto j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_object()) return out;
    try {
        for (const auto& h : j.at("halls"))
            out.halls.push_back({h.at("hall").get<int>(), h.at("name").get<std::string>(), h.at("players").get<int>(),
                                 h.at("free_lanes").get<int>(), h.at("capacity").get<int>(), h.at("full").get<bool>()});
        out.tcp = j.at("tcp").get<std::string>();
        out.ws = j.at("ws").get<std::string>();
        out.id = j.at("id").get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    return out;
}

bool parse_redis_url(const std::string& url, std::string& host, int& port) {
    const std::string scheme = "redis://";
    if (url.rfind(scheme, 0) != 0) return false;
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    const auto colon = rest.rfind(':');
    port = 6379;
    if (colon != std::string::npos) {
        char* end = nullptr;
        const long p = std::strtol(rest.c_str() + colon + 1, &end, 10);
        if (end == rest.c_str() + colon + 1 || *end != '\0' || p < 1 || p > 65535) return false;
        port = static_cast<int>(p);
        rest.resize(colon);
    }
    host = rest;
    return !host.empty() && host.find('/') == std::string::npos;
}

void HallDirectory::ReplyDeleter::operator()(void* reply) const { freeReplyObject(reply); }

HallDirectory::HallDirectory(std::string host, int port, Post post, std::ostream* log)
    : host_(std::move(host)), port_(port), post_(std::move(post)), log_(log), thread_([this] { run(); }) {}

// Stopping is checked only between jobs, so a running job finishes and queued ones are dropped;
// the context is freed after join, once the worker can no longer use it.
HallDirectory::~HallDirectory() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (context_ != nullptr) redisFree(context_);
}

void HallDirectory::count_command() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++commands_;
}

std::size_t HallDirectory::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

// A new heartbeat replaces one still pending, whose done is then never called; other jobs queue in
// order.
void HallDirectory::enqueue(Job job, bool is_beat) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (is_beat)
            beat_ = std::move(job);
        else
            jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void HallDirectory::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || beat_ || !jobs_.empty(); });
            // Jobs still queued at the end are dropped: their answers would
            // go to a loop that has stopped.
            if (stopping_) return;
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            } else {
                job = std::move(beat_);
                beat_ = nullptr;
            }
        }
        // Runs outside the lock, so enqueue never waits on Redis.
        job();
    }
}

void HallDirectory::say(std::string line) {
    if (log_ == nullptr) return;
    // The stream is written on the loop's thread, never on this worker.
    post_([log = log_, line = "ecopista-hall: " + std::move(line) + "\n"] {
        log->write(line.data(), static_cast<std::streamsize>(line.size()));
        log->flush();
    });
}

// Forgetting the hashes makes the next connection load the scripts again. Only the first loss
// after a connection is logged.
void HallDirectory::lost(const std::string& why) {
    if (context_ != nullptr) {
        redisFree(context_);
        context_ = nullptr;
    }
    shas_.clear();
    retry_at_ = now_seconds() + kRetrySeconds;
    if (!was_lost_) {
        was_lost_ = true;
        say("directory lost (" + why + "); serving this server's halls alone until it is back");
    }
}

// The 300 ms limit becomes timeval {0, 300000} microseconds, used for connecting and, through
// redisSetTimeout, for every command.
bool HallDirectory::connected() {
    if (context_ != nullptr) return true;
    if (now_seconds() < retry_at_) return false;
    const timeval tv{0, kTimeoutMs * 1000};
    context_ = redisConnectWithTimeout(host_.c_str(), port_, tv);
    if (context_ == nullptr || context_->err != 0) {
        lost(context_ != nullptr ? context_->errstr : "out of memory");
        return false;
    }
    redisSetTimeout(context_, tv);
    if (was_lost_) {
        was_lost_ = false;
        say("directory back at " + host_ + ":" + std::to_string(port_) + "; registering again");
    } else if (!ever_connected_) {
        say("directory at " + host_ + ":" + std::to_string(port_));
    }
    ever_connected_ = true;
    return true;
}

HallDirectory::Reply HallDirectory::eval(int script, const std::vector<std::string>& args) {
    if (!connected()) return nullptr;
    // Each script is loaded once per connection and then run by its hash:
    // a heartbeat sends its arguments, not the script.
    if (shas_.empty()) {
        for (const auto* text : kScripts) {
            Reply r(static_cast<redisReply*>(redisCommand(context_, "SCRIPT LOAD %b", text->data(), text->size())));
            count_command();
            if (!r || as_reply(r.get())->type != REDIS_REPLY_STRING) {
                lost(context_->err != 0 ? context_->errstr : "script not loaded");
                return nullptr;
            }
            shas_.emplace_back(as_reply(r.get())->str, as_reply(r.get())->len);
        }
    }
    // No keys are passed, since each script builds its key names from ARGV; 7 and 1 are the
    // lengths of "EVALSHA" and "0", and explicit lengths let arguments hold any bytes.
    std::vector<const char*> argv{"EVALSHA", shas_[static_cast<std::size_t>(script)].c_str(), "0"};
    std::vector<std::size_t> lens{7, shas_[static_cast<std::size_t>(script)].size(), 1};
    for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    Reply r(redisCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lens.data()));
    count_command();
    if (!r) {
        lost(context_->errstr);
        return nullptr;
    }
    if (as_reply(r.get())->type == REDIS_REPLY_ERROR) {
        // A Redis restarted without our scripts: load them again next time.
        shas_.clear();
        say(std::string("directory script failed: ") + as_reply(r.get())->str);
        return nullptr;
    }
    return r;
}

void HallDirectory::heartbeat(DirectoryServer self, double ttl, std::function<void(Beat)> done) {
    enqueue(
        [this, self = std::move(self), ttl, done = std::move(done)] {
            Beat beat;
            // ttl in seconds goes in ms, so 2.5 becomes "2500"; the hall count tells the script
            // how many hold sets, halls 1 up, to scan.
            Reply r = eval(heartbeat_script, {self.id, directory_entry_json(self),
                                              std::to_string(static_cast<long long>(ttl * 1000)),
                                              std::to_string(self.halls.size())});
            const redisReply* reply = as_reply(r.get());
            // Anything but the two-part answer leaves ok false and the lists empty, and done still
            // runs. held[i] is hall i+1.
            if (reply != nullptr && reply->type == REDIS_REPLY_ARRAY && reply->elements == 2) {
                beat.ok = true;
                const redisReply* held = reply->element[0];
                for (std::size_t i = 0; i < held->elements; ++i)
                    beat.held.push_back(static_cast<int>(held->element[i]->integer));
                const redisReply* fleet = reply->element[1];
                for (std::size_t i = 0; i < fleet->elements; ++i) {
                    auto entry = parse_directory_entry(std::string(fleet->element[i]->str, fleet->element[i]->len));
                    if (!entry.id.empty()) beat.fleet.push_back(std::move(entry));
                }
            }
            post_([done, beat = std::move(beat)]() mutable { done(std::move(beat)); });
        },
        true);
}

void HallDirectory::reserve(const std::string& server, int hall, double hold,
                            std::function<void(std::string, std::string)> done) {
    enqueue([this, server, hall, hold, done = std::move(done)] {
        // The ticket names server and hall, so redeem can check and route it before asking Redis.
        std::string ticket = server + "/" + std::to_string(hall) + "/" + random_hex();
        std::string status = "no_such_hall";
        Reply r = eval(reserve_script, {server, std::to_string(hall), ticket,
                                        std::to_string(static_cast<long long>(hold * 1000))});
        const redisReply* reply = as_reply(r.get());
        // The script's word may arrive as a status or a bulk string; no reply or any other type
        // leaves "no_such_hall", and only "ok" keeps the ticket.
        if (reply != nullptr && reply->type == REDIS_REPLY_STATUS) status.assign(reply->str, reply->len);
        if (reply != nullptr && reply->type == REDIS_REPLY_STRING) status.assign(reply->str, reply->len);
        if (status != "ok") ticket.clear();
        post_([done, status, ticket] { done(status, ticket); });
    });
}

void HallDirectory::redeem(const std::string& self_id, const std::string& ticket, std::function<void(int)> done) {
    // "<server>/<hall>/<random>": only this server's tickets are asked for.
    const auto first = ticket.find('/');
    const auto second = first == std::string::npos ? first : ticket.find('/', first + 1);
    int hall = 0;
    // self_id "s1" and ticket "s1/3/x" give first 2, second 4 and hall 3. A ticket of another
    // server, with fewer than two slashes or with a hall that is not a positive number, stops
    // here.
    if (second != std::string::npos && ticket.compare(0, first, self_id) == 0 && first == self_id.size())
        hall = std::atoi(ticket.substr(first + 1, second - first - 1).c_str());
    if (hall <= 0) {
        // Answered without Redis, still through post_, so done always runs on the loop's thread.
        post_([done] { done(0); });
        return;
    }
    enqueue([this, self_id, ticket, hall, done = std::move(done)] {
        Reply r = eval(redeem_script, {self_id, std::to_string(hall), ticket});
        const redisReply* reply = as_reply(r.get());
        // Anything but an integer reply, a lost Redis included, counts as 0.
        const int got = reply != nullptr && reply->type == REDIS_REPLY_INTEGER ? static_cast<int>(reply->integer) : 0;
        post_([done, got] { done(got); });
    });
}

void HallDirectory::leave(const std::string& self_id, std::function<void()> done) {
    {
        // A heartbeat still waiting would register the server again.
        std::lock_guard<std::mutex> lock(mutex_);
        beat_ = nullptr;
    }
    enqueue([this, self_id, done = std::move(done)] {
        // The answer is ignored; done is posted even when Redis is out of reach.
        eval(leave_script, {self_id});
        post_(done);
    });
}

}  // namespace hall
