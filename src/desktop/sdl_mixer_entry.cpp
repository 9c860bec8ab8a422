// The one symbol the SDL2_mixer module exports (everything else in it is
// hidden): the backend, made on the caller's thread. Throws AudioEngineError
// when no audio output can be opened.

#include "desktop/audio_sdl_mixer.h"

extern "C" __attribute__((visibility("default"))) audio_engine::MixerBackend* ecopista_open_sdl_mixer() {
    return new audio_engine::SdlMixerBackend();
}
