/*
 * Serves the web edition's files from one canonical folder and makes the small HTTP decisions
 * around the WebSocket handshake. A request runs through `WebRoot::get`, which checks the method
 * and decodes the path, refuses `..` segments, and resolves the path against the root. It then
 * asks `load` for a cached entry, picks the gzip or plain form, and answers 304 when the browser's
 * tag still matches. `load` owns the cache, which maps each path string to its bytes, tag and
 * optional gzip form. `cached_bytes_` tracks the cache's total size so the whole cache can be
 * dropped when it grows too large.
 */
#include "hall_web.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>

namespace hall {

namespace fs = std::filesystem;

namespace {

// Only spaces and tabs are stripped, the whitespace that header lists use around their commas.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    // Each character is cast to unsigned char before `tolower`, because a negative char is
    // undefined input to it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

WebReply error_reply(int status, std::string text) {
    WebReply r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.cache_control = "no-store";
    // Errors end with a newline and are marked no-store, so a browser never keeps a miss in its
    // cache.
    r.text = std::move(text) + "\n";
    return r;
}

// Text formats shrink well; sounds and images are compressed already.
bool worth_compressing(std::string_view type) {
    // These are prefix matches, so a type that carries a charset, such as "text/css;
    // charset=utf-8", still counts.
    return type.rfind("text/", 0) == 0 || type.rfind("application/javascript", 0) == 0 ||
           type.rfind("application/json", 0) == 0 || type == "application/wasm" || type == "image/svg+xml";
}

// True when `inner` is `outer` or lies under it (both canonical).
bool within(const fs::path& outer, const fs::path& inner) {
    // Each component of `outer` must equal the component in the same position of `inner`. For
    // example, /srv/web holds /srv/web/a.js, but not /srv/webx, because "webx" differs from "web".
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *o != *i) return false;
    return true;
}

// Whether any entity tag in an If-None-Match value matches `etag` (weak
// comparison, as for GET).
bool none_match_hits(std::string_view header, std::string_view etag) {
    if (trim(header) == "*") return true;
    while (!header.empty()) {
        const auto comma = header.find(',');
        auto tag = trim(header.substr(0, comma));
        // Only the header's tags lose their W/ prefix; `etag` is always strong. For example,
        // `W/"1a-ff", "2b-cc"` matches `"2b-cc"` on its second item.
        if (tag.rfind("W/", 0) == 0) tag.remove_prefix(2);
        if (tag == etag) return true;
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::string content_type_for(std::string_view name) {
    const auto dot = name.rfind('.');
    // A name with no dot gets an empty extension, which no entry in the table matches, so it is
    // served as octet-stream.
    std::string ext = dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::unordered_map<std::string, std::string> types = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"wasm", "application/wasm"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"css", "text/css; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"webmanifest", "application/manifest+json"},
    };
    auto it = types.find(ext);
    return it == types.end() ? std::string("application/octet-stream") : it->second;
}

bool accepts_gzip(std::string_view header) {
    while (!header.empty()) {
        const auto comma = header.find(',');
        auto item = header.substr(0, comma);
        const auto semi = item.find(';');
        const auto coding = trim(item.substr(0, semi));
        // The first gzip or `*` item decides the answer, and other codings are skipped. For
        // example, "br, gzip;q=0.5" accepts, "gzip;q=0" refuses, and "deflate" alone refuses.
        if (iequals(coding, "gzip") || coding == "*") {
            bool zero = false;
            if (semi != std::string_view::npos) {
                auto params = trim(item.substr(semi + 1));
                if (params.size() >= 2 && (params[0] == 'q' || params[0] == 'Q') && params[1] == '=') {
                    char* end = nullptr;
                    const std::string q(trim(params.substr(2)));
                    // Any q that parses to 0 or less refuses, including "0.000". A parameter other
                    // than q leaves the coding accepted.
                    zero = std::strtod(q.c_str(), &end) <= 0.0;
                }
            }
            return !zero;
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

bool percent_decode(std::string_view in, std::string& out) {
    out.clear();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // A `%` needs two more characters after it, so a trailing "%4" is malformed.
            if (i + 2 >= in.size()) return false;
            const int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Decoding comes before the `..` and backslash checks in `get`, so "%2e%2e" is caught
        // there as "..". A NUL, whether literal or escaped, is refused outright.
        if (c == '\0') return false;
        out += c;
    }
    return true;
}

std::string gzip_compress(std::string_view bytes) {
    z_stream z{};
    // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // The buffer is sized by `deflateBound`, so a single `Z_FINISH` call must reach
    // `Z_STREAM_END`. Any other result returns an empty string, which the caller treats as "do not
    // compress".
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

WebRoot::WebRoot(fs::path root) {
    std::error_code ec;
    if (root.empty()) return;
    auto canonical = fs::canonical(root, ec);
    if (!ec && fs::is_directory(canonical, ec)) root_ = std::move(canonical);
}

const WebRoot::Entry* WebRoot::load(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxFile) return nullptr;
    const auto mtime = fs::last_write_time(file, ec);
    if (ec) return nullptr;
    const std::string key = file.string();
    auto it = cache_.find(key);
    // A hit needs both the same size and the same modification time; a change in either reads the
    // file again.
    if (it != cache_.end() && it->second.size == size && it->second.mtime == mtime) return &it->second;

    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    // The files are a handful of megabytes at most; should an installation
    // grow beyond this, start afresh rather than keep everything ever read.
    if (cached_bytes_ > 4 * kMaxFile) {
        cache_.clear();
        cached_bytes_ = 0;
        it = cache_.end();
    }
    // When a stale entry is replaced, its old bytes are taken off the total before the new ones
    // are added.
    if (it != cache_.end()) cached_bytes_ -= it->second.plain->size() + (it->second.gzip ? it->second.gzip->size() : 0);

    Entry e;
    e.size = size;
    e.mtime = mtime;
    char tag[64];
    // The tag is the size and the hash of the bytes, both in hex, so a 10-byte file gets "a-"
    // followed by its hash.
    std::snprintf(tag, sizeof tag, "\"%zx-%zx\"", bytes.size(), std::hash<std::string>{}(bytes));
    e.etag = tag;
    if (worth_compressing(content_type_for(key))) {
        std::string packed = gzip_compress(bytes);
        // Only when it saves at least a tenth: otherwise the plain bytes
        // cost the browser less.
        if (!packed.empty() && packed.size() < bytes.size() - bytes.size() / 10)
            e.gzip = std::make_shared<const std::string>(std::move(packed));
    }
    e.plain = std::make_shared<const std::string>(std::move(bytes));
    cached_bytes_ += e.plain->size() + (e.gzip ? e.gzip->size() : 0);
    return &(cache_[key] = std::move(e));
}

WebReply WebRoot::get(std::string_view method, std::string_view target, std::string_view accept_encoding,
                      std::string_view if_none_match) {
    if (method != "GET" && method != "HEAD") return error_reply(405, "Método no permitido.");
    // The query and fragment are cut before decoding, so an escaped `?` stays part of the file
    // name.
    auto path = target.substr(0, target.find_first_of("?#"));
    std::string decoded;
    if (path.empty() || path.front() != '/' || !percent_decode(path, decoded) ||
        decoded.find('\\') != std::string::npos)
        return error_reply(400, "Petición no válida.");
    // No segment may climb out, however it was written.
    std::string_view rest(decoded);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return error_reply(400, "Petición no válida.");
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (root_.empty()) return error_reply(404, "No encontrado.");
    // The index page is substituted only after the `..` check, and only for the bare root.
    if (decoded == "/") decoded = "/index.html";
    // Folders are never listed, and a path naming one is not found.
    if (decoded.back() == '/') return error_reply(404, "No encontrado.");

    std::error_code ec;
    // `canonical` resolves symbolic links, so `within` sees where a link really leads. A path
    // whose links point outside the root is therefore answered 404.
    const fs::path file = fs::canonical(root_ / fs::path(decoded).relative_path(), ec);
    if (ec || !within(root_, file) || !fs::is_regular_file(file, ec)) return error_reply(404, "No encontrado.");
    const Entry* entry = load(file);
    if (entry == nullptr) return error_reply(404, "No encontrado.");

    WebReply r;
    r.content_type = content_type_for(file.filename().string());
    // The page itself is always asked again, so a new version is seen at
    // once; the rest is revalidated by its tag, which costs a 304. The
    // service worker (sw.js) above all must never get a longer life: the
    // browser would keep a player's installed page on an old version.
    r.cache_control = "no-cache";
    r.gzip = entry->gzip && accepts_gzip(accept_encoding);
    // The gzip form gets its own tag: the closing quote is removed and -gz" is added, so "a-1f"
    // becomes "a-1f-gz". Each form then revalidates only against itself.
    r.etag = r.gzip ? entry->etag.substr(0, entry->etag.size() - 1) + "-gz\"" : entry->etag;
    if (!if_none_match.empty() && none_match_hits(if_none_match, r.etag)) {
        r.status = 304;
        // A 304 carries the tag and headers but no body.
        return r;
    }
    r.status = 200;
    r.body = r.gzip ? entry->gzip : entry->plain;
    return r;
}

bool origin_allowed(std::string_view origin, std::string_view host, const std::vector<std::string>& allowed) {
    // With no allow list, only the http form of the Host is compared, so a page reached over https
    // needs an entry in the list.
    if (origin.empty()) return true;
    if (!allowed.empty())
        return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return iequals(a, origin); });
    return !host.empty() && iequals(origin, "http://" + std::string(host));
}

std::string forwarded_address(std::string_view header) {
    const auto comma = header.rfind(',');
    std::string last(trim(comma == std::string_view::npos ? header : header.substr(comma + 1)));
    // The buffer is sized for an IPv6 address, which also holds an IPv4 one, so both parses can
    // share it.
    unsigned char buf[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, last.c_str(), buf) == 1 || ::inet_pton(AF_INET6, last.c_str(), buf) == 1) return last;
    return {};
}

}  // namespace hall
