/*
 * Makes a private temporary directory per test with a FileRecordStore over it, and deletes the
 * directory and everything in it on destruction. The store is built only after the directory
 * exists and is handed out by reference, so tests reach the files both through the record units
 * and through the byte helpers below.
 */
#pragma once
// Scratch data directories, with the record store over each, and whole-file
// helpers for the record tests.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/record_files.h"

class ScratchDir {
public:
    explicit ScratchDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string templ = (base / "ecopista-records-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable
        // string, and its changed contents become the directory's path.
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
        // The optional lets the store be built here, once the path is final, rather than in the
        // initializer list.
        store_.emplace(path_);
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The directory as the record units see it.
    FileRecordStore& store() { return *store_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    std::optional<FileRecordStore> store_;
};

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields an empty string rather than an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Names of the entries of a directory, sorted.
inline std::vector<std::string> dir_entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Sorted because directory_iterator gives entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}
