#pragma once
// The web edition's files, as the WebSocket port serves them to browsers, and
// the small HTTP decisions around the hall's WebSocket handshake (which pages
// may open it, which address a proxied player has). No sockets here: the
// network layer asks and writes what it is told.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hall {

struct WebReply {
    int status = 404;  // 200, 304, 400, 404 or 405
    std::string content_type;
    std::string cache_control;
    std::string etag;       // quoted; empty on errors
    bool gzip = false;      // `body` is gzip-compressed
    // The bytes to send with a 200 (shared with the cache; null otherwise).
    std::shared_ptr<const std::string> body;
    // Short plain text for an error status.
    std::string text;
};

// Serves the files under one folder, read and (when it pays) compressed once,
// kept in memory and read again when their size or time changes. Nothing
// outside the folder is ever read: `..` segments are refused, and a path whose
// symbolic links lead out of the folder is not found; folders are never
// listed.
class WebRoot {
public:
    // `root` may be empty or absent: every request is then answered 404.
    explicit WebRoot(std::filesystem::path root);

    // `method` and `target` as in the request line; `accept_encoding` and
    // `if_none_match` the headers' values ("" when absent).
    WebReply get(std::string_view method, std::string_view target, std::string_view accept_encoding,
                 std::string_view if_none_match);

    // Files larger than this are not served (the cache keeps whole files).
    static constexpr std::uintmax_t kMaxFile = 64ull * 1024 * 1024;

private:
    struct Entry {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type mtime;
        std::shared_ptr<const std::string> plain;
        std::shared_ptr<const std::string> gzip;  // null when compression does not pay
        std::string etag;                         // of the plain bytes; the gzip form adds "-gz"
    };
    const Entry* load(const std::filesystem::path& file);

    std::filesystem::path root_;  // canonical; empty when there is no folder
    std::unordered_map<std::string, Entry> cache_;
    std::uintmax_t cached_bytes_ = 0;
};

// The Content-Type for a file name, by its extension.
std::string content_type_for(std::string_view name);
// True when an Accept-Encoding value accepts gzip (a "gzip" or "*" coding
// whose q is not 0).
bool accepts_gzip(std::string_view accept_encoding);
// Decodes %XX escapes of a URL path; false on a malformed escape or a NUL.
bool percent_decode(std::string_view in, std::string& out);
// gzip (RFC 1952) of `bytes` at the best compression.
std::string gzip_compress(std::string_view bytes);

// Whether a WebSocket handshake with this Origin header may open the hall.
// No Origin (a program, not a browser page) is allowed. With an allow list,
// only its entries are; without one, only the server's own page, reached as
// the Host header names it: "http://" + host.
bool origin_allowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed);

// The player's address from an X-Forwarded-For value: its last entry (the one
// the trusted proxy added), if it is an IP address; "" otherwise.
std::string forwarded_address(std::string_view x_forwarded_for);

}  // namespace hall
