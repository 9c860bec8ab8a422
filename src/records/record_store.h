#pragma once
// Where the record files live: folders on the desktop (FileRecordStore, in
// the desktop host), the browser's localStorage on the web, a map in tests. A record is named by its file
// name ("history.json") and is only ever read or replaced whole.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class RecordStore {
public:
    virtual ~RecordStore() = default;

    // The whole text of the record; nothing when there is none or it cannot
    // be read.
    virtual std::optional<std::string> read(std::string_view name) const = 0;
    // Replaces the whole record in one step: a later read (in this run or the
    // next, after a crash too) gives the old text or the new one, never a
    // mix. False when the store refused or failed; the old text then stays.
    virtual bool replace(std::string_view name, std::string_view text) = 0;
    // Removes the record; true when it is gone (a record that was never
    // there included).
    virtual bool remove(std::string_view name) = 0;
};

// The records in memory, for tests and tools. Writes can be made to fail.
class MemoryRecordStore final : public RecordStore {
public:
    std::optional<std::string> read(std::string_view name) const override;
    bool replace(std::string_view name, std::string_view text) override;
    bool remove(std::string_view name) override;

    // While set, every replace and remove fails and changes nothing.
    bool refuse_writes = false;
    // Every record held, by name.
    std::map<std::string, std::string, std::less<>> records;
};

// Passes everything on to another store and calls `on_first_refusal` the
// first time a replace or remove fails, and never again: the game says once
// per run that its records are not being kept, and goes on.
class RefusalNoticingStore final : public RecordStore {
public:
    RefusalNoticingStore(RecordStore& inner, std::function<void()> on_first_refusal)
        : inner_(inner), on_first_refusal_(std::move(on_first_refusal)) {}

    std::optional<std::string> read(std::string_view name) const override { return inner_.read(name); }
    bool replace(std::string_view name, std::string_view text) override { return noticed(inner_.replace(name, text)); }
    bool remove(std::string_view name) override { return noticed(inner_.remove(name)); }

    // Whether a write has failed in this run.
    bool refused() const { return refused_; }

private:
    bool noticed(bool ok);

    RecordStore& inner_;
    std::function<void()> on_first_refusal_;
    bool refused_ = false;
};
