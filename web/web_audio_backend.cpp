#include "web/web_audio_backend.h"

#include <emscripten/emscripten.h>

#include <algorithm>

namespace audio_engine {

namespace {

bool valid(int channel) { return channel >= 0 && channel < MixerBackend::CHANNEL_COUNT; }

// Frames of the decoded file (0 when the page has none of that name).
EM_JS(int, eco_audio_decoded_frames, (const char* name), { return EcoAudio.decodedFrames(UTF8ToString(name)); });
// Writes its samples as interleaved stereo int16 at `out`.
EM_JS(void, eco_audio_copy_decoded, (const char* name, std::int16_t* out), {
    EcoAudio.copyDecoded(UTF8ToString(name), HEAP16, out >> 1);
});
EM_JS(void, eco_audio_make_buffer, (int buffer, const std::int16_t* samples, int frames), {
    EcoAudio.makeBuffer(buffer, HEAP16.subarray(samples >> 1, (samples >> 1) + 2 * frames));
});
EM_JS(void, eco_audio_forget_buffer, (int buffer), { EcoAudio.forgetBuffer(buffer); });
EM_JS(void, eco_audio_play, (int channel, int buffer, bool loop), { EcoAudio.play(channel, buffer, loop); });
EM_JS(void, eco_audio_stop, (int channel), { EcoAudio.stop(channel); });
EM_JS(int, eco_audio_playing, (int channel), { return EcoAudio.playing(channel) ? 1 : 0; });
EM_JS(void, eco_audio_ramp, (int channel, double left, double right, double seconds), {
    EcoAudio.ramp(channel, left, right, seconds);
});

}  // namespace

WebAudioBackend::~WebAudioBackend() {
    stop_all();
    for (const auto& [key, cached] : buffers_) eco_audio_forget_buffer(cached.buffer);
}

bool WebAudioBackend::has_file(const std::filesystem::path& file) const {
    return eco_audio_decoded_frames(file.filename().string().c_str()) > 0;
}

std::optional<DecodedSound> WebAudioBackend::decode(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const int frames = eco_audio_decoded_frames(name.c_str());
    if (frames <= 0) return std::nullopt;
    DecodedSound out;
    out.channels = 2;
    out.samples.resize(static_cast<std::size_t>(frames) * 2);
    eco_audio_copy_decoded(name.c_str(), out.samples.data());
    return out;
}

bool WebAudioBackend::playing(int channel) const { return valid(channel) && eco_audio_playing(channel) != 0; }

void WebAudioBackend::forget_released() {
    for (auto it = buffers_.begin(); it != buffers_.end();) {
        if (it->second.samples.expired()) {
            // A source still playing it keeps the page's buffer alive.
            eco_audio_forget_buffer(it->second.buffer);
            it = buffers_.erase(it);
        } else {
            ++it;
        }
    }
}

int WebAudioBackend::buffer_for(const PlayableSound& sound) {
    forget_released();
    const void* key = sound.samples.get();
    // Live entries only remain, so a key is never a dead sound's address.
    if (const auto it = buffers_.find(key); it != buffers_.end()) return it->second.buffer;
    const int buffer = next_buffer_++;
    eco_audio_make_buffer(buffer, sound.samples->data(), static_cast<int>(sound.frames()));
    buffers_.emplace(key, Cached{sound.samples, buffer});
    return buffer;
}

void WebAudioBackend::play(int channel, PlayableSound sound, bool loop) {
    if (!valid(channel) || !sound.samples || sound.frames() == 0) return;
    eco_audio_play(channel, buffer_for(sound), loop);
}

void WebAudioBackend::stop(int channel) {
    if (valid(channel)) eco_audio_stop(channel);
}

void WebAudioBackend::stop_all() {
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) eco_audio_stop(channel);
}

void WebAudioBackend::set_volume(int channel, double left, double right) { ramp_volume(channel, left, right, 0.0); }

void WebAudioBackend::ramp_volume(int channel, double left, double right, double seconds) {
    if (!valid(channel)) return;
    eco_audio_ramp(channel, std::clamp(left, 0.0, 1.0), std::clamp(right, 0.0, 1.0), std::max(seconds, 0.0));
}

}  // namespace audio_engine
