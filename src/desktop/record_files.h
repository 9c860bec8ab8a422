#pragma once
// The records as files on disk: whole-file reads, atomic replacement through
// a temporary renamed over the old file, and the clean-up of temporaries left
// by writers that were killed mid-write. POSIX only; the text inside each
// file is records/record_file's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/record_store.h"

// The bytes of a whole file; nothing when it is missing or cannot be read.
std::optional<std::string> read_record_bytes(const std::filesystem::path& file);

// Parses a whole file as parse_record_text does. Nothing when it is missing
// or cannot be read too.
std::optional<nlohmann::ordered_json> read_record_file(const std::filesystem::path& file);

// Replaces `file` with `value` atomically: writes a temporary file in the same
// directory, flushes it to disk and renames it over the old one, so a reader
// (or the next run after a crash) sees the old file or the new one, whole.
// Returns false on any failure, in which case the old file is untouched and
// no temporary file is left behind.
bool write_record_file(const std::filesystem::path& file, const nlohmann::ordered_json& value);

// The same for bytes already formatted.
bool write_record_bytes(const std::filesystem::path& file, std::string_view bytes);

// The temporary file a write of `file_name` goes through before it is renamed
// over the file: `.<file_name>.<pid>.<serial>.tmp`, in the same directory.
std::string record_temporary_name(std::string_view file_name, long pid, unsigned serial);

// Removes the temporaries of `file_names` in `dir` left by writers that ended
// mid-write, and returns how many went. A temporary stays while a process of
// the id in its name is alive (it may be writing) or while its writer holds
// the lock every writer takes on its temporary (a writer whose id this
// process cannot see). Call it before this process writes any record file:
// a temporary named with this process's own id is taken as left by an
// earlier process of that id. Nothing else in `dir` is touched.
std::size_t remove_stale_record_temporaries(const std::filesystem::path& dir,
                                            const std::vector<std::string>& file_names);

// Creates `dir` and any missing folder above it, each private to the user
// (mode 0700, as the XDG base folders are); true when it is a folder now.
bool make_private_folders(const std::filesystem::path& dir);

// The records as files, written through write_record_bytes: settings.json in
// one folder and the other records in another (the same folder beside a
// build's executable; the XDG config and data folders for an installed game).
class FileRecordStore final : public RecordStore {
public:
    // Everything in one folder, which must exist.
    explicit FileRecordStore(std::filesystem::path dir) : dir_(dir), settings_dir_(std::move(dir)) {}
    // settings.json in `settings_dir`, the rest in `dir`; with `create`, each
    // folder is made (private) by the first write into it.
    FileRecordStore(std::filesystem::path dir, std::filesystem::path settings_dir, bool create)
        : dir_(std::move(dir)), settings_dir_(std::move(settings_dir)), create_(create) {}

    std::optional<std::string> read(std::string_view name) const override;
    bool replace(std::string_view name, std::string_view text) override;
    bool remove(std::string_view name) override;

    // The folder holding the record `name`.
    const std::filesystem::path& folder_of(std::string_view name) const;
    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& settings_dir() const { return settings_dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path settings_dir_;
    bool create_ = false;
};
