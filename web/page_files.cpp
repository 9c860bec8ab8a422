/*
 * Backs the player's record store with the browser's localStorage and moves records in and out as
 * files. A read takes two calls into the page: one for the UTF-8 byte size and one to copy into a
 * C++ buffer of exactly that size. Writes and removals return whether the browser accepted them. A
 * file pick is asynchronous: pick_records_file stores the callback, and records_file_picked later
 * hands the text to it once.
 */
#include "web/page_files.h"

#include <emscripten/emscripten.h>

#include <utility>

namespace {

// Bytes of the UTF-8 form of the stored text, -1 for none.
EM_JS(int, eco_storage_size, (const char* key), {
    try {
        const text = localStorage.getItem(UTF8ToString(key));
        // -1 stands both for a missing key and for a browser that throws, so read() reports either
        // one as no record.
        return text === null ? -1 : lengthBytesUTF8(text);
    } catch (e) {
        return -1;
    }
});
// Writes it at `out`, which has room for `room` bytes and the final NUL.
EM_JS(void, eco_storage_copy, (const char* key, char* out, int room), {
    let text = null;
    try {
        text = localStorage.getItem(UTF8ToString(key));
    } catch (e) {
    }
    stringToUTF8(text === null ? "" : text, out, room + 1);
});
EM_JS(int, eco_storage_set, (const char* key, const char* text, int size), {
    try {
        // The explicit size lets UTF8ToString stop at text.size(), since a string_view need not
        // end in a NUL.
        localStorage.setItem(UTF8ToString(key), UTF8ToString(text, size));
        return 1;
    } catch (e) {
        return 0;
    }
});
EM_JS(int, eco_storage_remove, (const char* key), {
    try {
        localStorage.removeItem(UTF8ToString(key));
        return 1;
    } catch (e) {
        return 0;
    }
});
EM_JS(void, eco_download, (const char* text), { EcoFiles.download(UTF8ToString(text)); });
EM_JS(void, eco_pick_file, (), { EcoFiles.pick(); });

std::function<void(std::string)>& pending_pick() {
    static std::function<void(std::string)> chosen;
    return chosen;
}

}  // namespace

std::optional<std::string> LocalStorageRecordStore::read(std::string_view name) const {
    const std::string k = key(name);
    const int size = eco_storage_size(k.c_str());
    if (size < 0) return std::nullopt;
    // The NUL that eco_storage_copy writes after `size` bytes lands on std::string's own
    // terminator.
    std::string text(static_cast<std::size_t>(size), '\0');
    eco_storage_copy(k.c_str(), text.data(), size);
    return text;
}

bool LocalStorageRecordStore::replace(std::string_view name, std::string_view text) {
    const std::string k = key(name);
    // localStorage replaces one key in one step, so no reader sees a mix.
    return eco_storage_set(k.c_str(), text.data(), static_cast<int>(text.size())) != 0;
}

bool LocalStorageRecordStore::remove(std::string_view name) { return eco_storage_remove(key(name).c_str()) != 0; }

void offer_records_download(const std::string& text) { eco_download(text.c_str()); }

void pick_records_file(std::function<void(std::string)> chosen) {
    pending_pick() = std::move(chosen);
    eco_pick_file();
}

void records_file_picked(std::string text) {
    // std::exchange empties the slot before the call, so a second answer finds nothing, and a
    // callback that starts another pick keeps its new one.
    auto chosen = std::exchange(pending_pick(), nullptr);
    if (chosen) chosen(std::move(text));
}
