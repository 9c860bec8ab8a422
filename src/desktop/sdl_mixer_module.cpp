#include "desktop/sdl_mixer_module.h"

#include <dlfcn.h>

#include <system_error>

#include "sound/audio_engine.h"

namespace {

// What the player hears when the module is missing or broken: for them it
// is the same as an output that cannot be opened.
constexpr const char* NO_OUTPUT = "No se pudo abrir ninguna salida de sonido.";

}  // namespace

std::filesystem::path sdl_mixer_module_path(const std::filesystem::path& exe_dir) {
    const std::filesystem::path beside = exe_dir / SDL_MIXER_MODULE_FILE;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    return exe_dir.parent_path() / "lib" / "games" / "ecopista" / SDL_MIXER_MODULE_FILE;
}

std::unique_ptr<audio_engine::MixerBackend> open_sdl_mixer_module(const std::filesystem::path& exe_dir) {
    // RTLD_LOCAL: SDL's symbols stay out of the game's global scope. Never
    // closed: the backend's code and the mixer's audio thread live in it.
    void* module = dlopen(sdl_mixer_module_path(exe_dir).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw AudioEngineError(NO_OUTPUT);
    using Open = audio_engine::MixerBackend* (*)();
    const auto open = reinterpret_cast<Open>(dlsym(module, SDL_MIXER_MODULE_ENTRY));
    if (open == nullptr) throw AudioEngineError(NO_OUTPUT);
    return std::unique_ptr<audio_engine::MixerBackend>(open());
}
