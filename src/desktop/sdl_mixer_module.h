#pragma once
// The SDL2_mixer backend lives in a module of its own, loaded by the worker
// that makes the audio engine. SDL2_mixer brings some thirty libraries
// (SDL, PulseAudio, FluidSynth and its codecs): linked into the game, the
// dynamic loader would map and relocate them all before main, on the path
// to the first word, although the sound is not needed until later.

#include <filesystem>
#include <memory>

#include "sound/audio_mixer_backend.h"

// The module's file name and its one entry point.
inline constexpr const char* SDL_MIXER_MODULE_FILE = "libecopista-sdl-mixer.so";
inline constexpr const char* SDL_MIXER_MODULE_ENTRY = "ecopista_open_sdl_mixer";

// Where the module is looked for: beside the executable (a build or a
// side-by-side install), else lib/games/ecopista under the executable's
// prefix (/usr/lib/games/ecopista for /usr/games/ecopista).
std::filesystem::path sdl_mixer_module_path(const std::filesystem::path& exe_dir);

// Loads the module (it stays loaded for the life of the process) and opens
// the audio output through it. Throws AudioEngineError when the module
// cannot be loaded or no output can be opened.
std::unique_ptr<audio_engine::MixerBackend> open_sdl_mixer_module(const std::filesystem::path& exe_dir);
