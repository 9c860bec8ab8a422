#pragma once
// The page's side of the player's records: localStorage holds them, one key
// per record file ("ecopista/settings.json", ...), and the player moves a
// copy of them in and out as a file the browser downloads or picks.

#include <functional>
#include <string>

#include "records/record_store.h"

class LocalStorageRecordStore final : public RecordStore {
public:
    // The key of record `name`.
    static std::string key(std::string_view name) { return "ecopista/" + std::string(name); }

    // Nothing also when the browser refuses storage (some private windows).
    std::optional<std::string> read(std::string_view name) const override;
    // False when the browser refuses (the quota is full, storage is off).
    bool replace(std::string_view name, std::string_view text) override;
    bool remove(std::string_view name) override;
};

// Hands the browser `text` to save as the file ecopista-registros.json.
void offer_records_download(const std::string& text);

// Opens the browser's file picker (from a key's handler: the browser lets a
// page open it only while it handles a key or a click). `chosen` gets the
// text of the file the player picks; nothing comes if they give up. A
// second request replaces one not answered yet.
void pick_records_file(std::function<void(std::string)> chosen);
// The page read the picked file.
void records_file_picked(std::string text);
