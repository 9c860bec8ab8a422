#include "records/record_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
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

#include "base/real_text.h"
#include "base/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

// True when the arrays and objects of `text` nest no deeper than the limit.
// Brackets inside strings do not count; the text need not be valid JSON.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > RECORD_MAX_DEPTH) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t len = utf8_sequence_length(s, i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for each byte that is not UTF-8
                ++i;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

// Shortest round-trip digits, written positionally while the decimal point
// falls within 16 digits of the first one and from 1e-4 upward, otherwise
// in exponent form with a sign and at least two exponent digits.
void append_real(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no infinities or NaN
        return;
    }
    const std::string shortest = shortest_scientific(v);
    std::string_view sci(shortest);
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int n = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    }
}

void append_value(std::string& out, const Json& value, int level) {
    auto newline = [&](int indent_level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent_level) * 2, ' ');
    };
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                append_string(out, it.key());
                out += ": ";
                append_value(out, it.value(), level + 1);
            }
            newline(level);
            out += '}';
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                append_value(out, element, level + 1);
            }
            newline(level);
            out += ']';
            return;
        }
        case Json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            append_real(out, value.get<double>());
            return;
        case Json::value_t::binary:
            if (auto digits = record_big_integer(value)) {
                out += *digits;
                return;
            }
            out += "null";
            return;
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
    }
}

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

Json big_integer(std::string_view digits) {
    return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()), RECORD_BIG_INTEGER_SUBTYPE);
}

// Builds the value of a record file as the parser reads it, like nlohmann's
// own builder (members in file order, a repeated key keeps its first place
// and its last value), except that an integer too large for 64 bits keeps the
// digits it was written with instead of becoming a rounded real.
class RecordBuilder : public nlohmann::json_sax<Json> {
public:
    explicit RecordBuilder(Json& root) : root_(root) {}

    bool null() override { return put(nullptr) != nullptr; }
    bool boolean(bool value) override { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) override { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t& text) override {
        // The parser only falls back to a real for digits without a point or
        // an exponent when they overflow 64 bits.
        if (text.find_first_of(".eE") == string_t::npos) return put(big_integer(text)) != nullptr;
        return put(value) != nullptr;
    }
    bool string(string_t& value) override { return put(std::move(value)) != nullptr; }
    bool binary(binary_t& value) override { return put(std::move(value)) != nullptr; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override {
        member_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Places a value where the text stands: the root, the next element of the
    // open array, or the member whose key was read last. The place stays
    // valid while the value is open, since its parent grows only after it.
    template <typename Value>
    Json* put(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        if (open_.back()->is_array()) {
            open_.back()->push_back(Json(std::forward<Value>(value)));
            return &open_.back()->back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }
    bool open(Json container) {
        open_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
};

}  // namespace

std::optional<std::string_view> record_big_integer(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != RECORD_BIG_INTEGER_SUBTYPE) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<nlohmann::ordered_json> parse_record_text(std::string_view text) {
    // The parser takes a NUL byte for the end of the text, so JSON followed by
    // a NUL and anything else would read as the JSON alone; no JSON text holds
    // a NUL byte.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!nesting_within_limit(text)) return std::nullopt;
    // The parser rejects bytes that are not UTF-8 inside strings and any byte
    // above ASCII outside them, so a successful parse means valid UTF-8.
    Json value;
    RecordBuilder builder(value);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return value;
}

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

std::optional<nlohmann::ordered_json> read_record(const RecordStore& store, std::string_view name) {
    std::optional<std::string> text = store.read(name);
    if (!text) return std::nullopt;
    return parse_record_text(*text);
}

bool write_record(RecordStore& store, std::string_view name, const nlohmann::ordered_json& value) {
    return store.replace(name, format_record_json(value));
}

std::string format_record_json(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value, 0);
    return out;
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
