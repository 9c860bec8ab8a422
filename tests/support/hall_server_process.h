#pragma once
// The ecopista-hall program built beside the tests, run on free loopback
// ports for a test's lifetime (SIGTERM at the end).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace hall_test {

inline std::filesystem::path hall_server_program() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "ecopista-hall";
}

// Starts `program args...` with its standard error (or, with `out`, its
// standard output) on a pipe; the pid, or -1. `read_fd` gets the pipe's end.
inline pid_t spawn_with_pipe(const std::vector<std::string>& command, int& read_fd, bool out = false) {
    read_fd = -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], out ? STDOUT_FILENO : STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, command.front().c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    read_fd = fds[0];
    return pid;
}

// Reads `fd` until `done(text so far)` holds, the pipe ends or `limit` passes.
template <class Done>
std::string read_until(int fd, std::chrono::milliseconds limit, Done done) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(text) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// Whether the built server's --help names `option`.
inline bool hall_server_supports(const std::string& option) {
    const auto exe = hall_server_program();
    if (!std::filesystem::exists(exe)) return false;
    int fd = -1;
    const pid_t pid = spawn_with_pipe({exe.string(), "--help"}, fd, true);
    if (pid <= 0) return false;
    const std::string help = read_until(fd, std::chrono::seconds(5), [](const std::string&) { return false; });
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return help.find(option) != std::string::npos;
}

// A loopback port free at the time of asking (the kernel's pick), for a
// program that must be told its port before it starts.
inline int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// redis-server on a free loopback port, keeping nothing on disk.
class RedisProcess {
public:
    RedisProcess() {
        const int port = free_loopback_port();
        pid_ = spawn_with_pipe({"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                                "--appendonly", "no"},
                               read_fd_, true);
        if (pid_ <= 0) return;
        const std::string log = read_until(read_fd_, std::chrono::seconds(10), [](const std::string& text) {
            return text.find("Ready to accept connections") != std::string::npos;
        });
        if (log.find("Ready to accept connections") != std::string::npos) port_ = port;
    }
    ~RedisProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    RedisProcess(const RedisProcess&) = delete;
    RedisProcess& operator=(const RedisProcess&) = delete;
    // 0 when it did not start.
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    int port_ = 0;
};

class HallServerProcess {
public:
    // `extra`: options after the loopback host and ports; `port` 0: a free
    // one the server picks.
    explicit HallServerProcess(const std::vector<std::string>& extra = {}, int port = 0) {
        const auto exe = hall_server_program();
        if (!std::filesystem::exists(exe)) return;
        std::vector<std::string> command = {exe.string(), "--host",    "127.0.0.1", "--port",
                                            std::to_string(port), "--ws-port", "0"};
        command.insert(command.end(), extra.begin(), extra.end());
        pid_ = spawn_with_pipe(command, read_fd_);
        if (pid_ <= 0) return;
        // One line says "... listening on 127.0.0.1:PORT" (a fleet's server
        // first says where the fleet finds it).
        const std::string marker = "listening on ";
        const std::string log = read_until(read_fd_, std::chrono::seconds(5), [&marker](const std::string& text) {
            const auto at = text.find(marker);
            return at != std::string::npos && text.find('\n', at) != std::string::npos;
        });
        const auto at = log.find(marker);
        if (at == std::string::npos) return;
        const auto colon = log.rfind(':', log.find('\n', at));
        if (colon != std::string::npos && colon > at) port_ = std::atoi(log.c_str() + colon + 1);
    }
    ~HallServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    HallServerProcess(const HallServerProcess&) = delete;
    HallServerProcess& operator=(const HallServerProcess&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    int port_ = 0;
};

}  // namespace hall_test
