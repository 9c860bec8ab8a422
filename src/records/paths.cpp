#include "records/paths.h"

#include <system_error>

namespace {

std::filesystem::path executable_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    // Without /proc the working directory is the best remaining guess.
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path("/") : cwd;
}

}  // namespace

std::filesystem::path base_dir() {
    // Thread-safe one-time initialisation; the executable cannot move while it runs.
    static const std::filesystem::path dir = executable_dir();
    return dir;
}

std::filesystem::path sound_dir() { return base_dir() / "sounds"; }

std::filesystem::path data_dir() { return base_dir(); }
