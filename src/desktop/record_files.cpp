#include "desktop/record_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/record_file.h"
#include "records/settings.h"

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::atomic<unsigned> temp_counter{0};

}  // namespace

std::optional<std::string> read_record_bytes(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[16384];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return text;
}

std::optional<nlohmann::ordered_json> read_record_file(const std::filesystem::path& file) {
    std::optional<std::string> text = read_record_bytes(file);
    if (!text) return std::nullopt;
    return parse_record_text(*text);
}

bool write_record_file(const std::filesystem::path& file, const nlohmann::ordered_json& value) {
    return write_record_bytes(file, format_record_json(value));
}

bool write_record_bytes(const std::filesystem::path& file, std::string_view bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = file;
    // A record file that is a symbolic link stays one: the file it points to
    // is replaced instead of the link.
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        fs::path resolved = fs::canonical(file, ec);
        if (!ec) target = resolved;
    }
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // Unique per process and call, so two writers never share a temporary file.
    fs::path temp = dir / record_temporary_name(target.filename().string(), ::getpid(), temp_counter.fetch_add(1));

    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    // Held until the temporary is renamed or removed, and dropped by the
    // kernel however this process ends: a temporary nobody holds is stale.
    ::flock(fd, LOCK_EX);
    // Keep the permissions of the file being replaced; a new file gets the
    // usual 0666 less the umask from open().
    struct stat old_stat {};
    if (::stat(target.c_str(), &old_stat) == 0 && S_ISREG(old_stat.st_mode))
        ::fchmod(fd, old_stat.st_mode & 07777);
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; the new file is already in place, so a
    // failure here changes nothing for readers.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return true;
}

std::string record_temporary_name(std::string_view file_name, long pid, unsigned serial) {
    std::string name = ".";
    name += file_name;
    name += '.' + std::to_string(pid) + '.' + std::to_string(serial) + ".tmp";
    return name;
}

namespace {

// The writer's process id when `name` is a temporary of one of `file_names`
// (`.<file>.<pid>.<serial>.tmp`, both numbers plain decimal digits).
std::optional<pid_t> temporary_writer(std::string_view name, const std::vector<std::string>& file_names) {
    auto number = [](std::string_view digits) -> std::optional<long long> {
        if (digits.empty() || digits.size() > 18) return std::nullopt;
        long long v = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    for (const auto& file : file_names) {
        const std::string prefix = "." + file + ".";
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        std::string_view numbers = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        std::size_t dot = numbers.find('.');
        if (dot == std::string_view::npos) continue;
        auto pid = number(numbers.substr(0, dot));
        if (!pid || !number(numbers.substr(dot + 1))) continue;
        if (*pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) continue;
        return static_cast<pid_t>(*pid);
    }
    return std::nullopt;
}

}  // namespace

std::size_t remove_stale_record_temporaries(const std::filesystem::path& dir,
                                            const std::vector<std::string>& file_names) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    std::size_t removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        std::optional<pid_t> writer = temporary_writer(path.filename().native(), file_names);
        if (!writer) continue;
        // A live process of that id may be the writer; its temporary goes at
        // a later start. Our own id is only in the name of a file left by an
        // earlier process, since this process writes nothing before.
        if (*writer != ::getpid() && (::kill(*writer, 0) == 0 || errno != ESRCH)) continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A writer we cannot see by its id (another process namespace sharing
        // the folder) still holds its lock.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

bool make_private_folders(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    if (dir.empty() || dir == dir.root_path()) return false;
    if (!make_private_folders(dir.parent_path())) return false;
    // Another process may have made it meanwhile; only a folder will do.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(dir, ec);
}

const std::filesystem::path& FileRecordStore::folder_of(std::string_view name) const {
    return name == SETTINGS_FILE_NAME ? settings_dir_ : dir_;
}

std::optional<std::string> FileRecordStore::read(std::string_view name) const {
    return read_record_bytes(folder_of(name) / name);
}

bool FileRecordStore::replace(std::string_view name, std::string_view text) {
    const std::filesystem::path& folder = folder_of(name);
    if (create_ && !make_private_folders(folder)) return false;
    return write_record_bytes(folder / name, text);
}

bool FileRecordStore::remove(std::string_view name) {
    std::error_code ec;
    std::filesystem::remove(folder_of(name) / name, ec);  // false without an error when there was nothing
    return !ec;
}
