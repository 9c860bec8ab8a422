#pragma once
// A copy of all the player's records as one JSON document, for a host whose
// records the player cannot reach as files (a browser's localStorage) to
// hand over and take back:
//
//   {"ecopista_records": 1, "files": {"settings.json": {...}, "history.json": [...], ...}}
//
// Each record is held as its JSON value, so a record written back from a copy
// has the bytes the game wrote (format_record_json).

#include <array>
#include <string>
#include <string_view>

#include "records/record_store.h"

// The version a copy is marked with; a copy of any other version is refused.
inline constexpr int RECORDS_COPY_VERSION = 1;

// Every record file, in the order a copy lists them and an import writes them.
extern const std::array<const char*, 4> RECORD_FILE_NAMES;

// The copy of the records of `store`, as formatted text. A record that is
// missing, or that its unit reads as absent (not JSON, or the wrong kind of
// value), is left out: importing the copy then gives the same game.
std::string export_records(const RecordStore& store);

struct RecordImport {
    enum class Outcome {
        imported,
        // Nothing was changed; `problem` says why, as a Spanish sentence.
        not_a_copy,
        // The store refused a write: the records before it were replaced,
        // the rest are as they were.
        not_saved,
    };
    Outcome outcome = Outcome::imported;
    std::string problem;
};

// Checks the whole document first: it parses as a record file does, it is an
// object marked with RECORDS_COPY_VERSION whose "files" object names only
// record files, and each record is one its unit reads. Only then does the
// store take the copy: each record it holds replaces the store's, and each
// it leaves out is removed, so the store ends as the copied one was.
RecordImport import_records(RecordStore& store, std::string_view text);
