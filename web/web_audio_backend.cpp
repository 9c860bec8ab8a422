#include "web/web_audio_backend.h"

#include <emscripten/emscripten.h>

#include <algorithm>

namespace audio_engine {

namespace {

bool valid(int channel) { return channel >= 0 && channel < MixerBackend::CHANNEL_COUNT; }

// The first piece of a rendered sound, started within the call: 0.2 s,
// short enough to render and copy in well under a millisecond, long enough
// that the next piece is queued before it runs out on a busy page.
constexpr std::size_t FIRST_PIECE_FRAMES = SAMPLE_RATE / 5;
// Each later piece: half a second per turn of the event loop.
constexpr std::size_t PIECE_FRAMES = SAMPLE_RATE / 2;

// Frames of the decoded file (0 when the page has none of that name).
EM_JS(int, eco_audio_decoded_frames, (const char* name), { return EcoAudio.decodedFrames(UTF8ToString(name)); });
// Writes its samples as interleaved stereo int16 at `out`.
EM_JS(void, eco_audio_copy_decoded, (const char* name, std::int16_t* out), {
    EcoAudio.copyDecoded(UTF8ToString(name), HEAP16, out >> 1);
});
EM_JS(void, eco_audio_make_buffer, (int buffer, const std::int16_t* samples, int frames), {
    EcoAudio.makeBuffer(buffer, HEAP16.subarray(samples >> 1, (samples >> 1) + 2 * frames));
});
// A rendered sound of `frames` frames starts on the channel from the buffer
// holding its first piece; later pieces are queued at their frame.
EM_JS(void, eco_audio_play_first_piece, (int channel, int buffer, double frames), {
    EcoAudio.playFirstPiece(channel, buffer, frames);
});
EM_JS(void, eco_audio_queue_piece, (int channel, int buffer, double at_frame, bool last, bool loop), {
    EcoAudio.queuePiece(channel, buffer, at_frame, last, loop);
});
EM_JS(void, eco_audio_forget_buffer, (int buffer), { EcoAudio.forgetBuffer(buffer); });
EM_JS(void, eco_audio_play, (int channel, int buffer, bool loop), { EcoAudio.play(channel, buffer, loop); });
EM_JS(void, eco_audio_stop, (int channel), { EcoAudio.stop(channel); });
EM_JS(int, eco_audio_playing, (int channel), { return EcoAudio.playing(channel) ? 1 : 0; });
EM_JS(void, eco_audio_ramp, (int channel, double left, double right, double seconds), {
    EcoAudio.ramp(channel, left, right, seconds);
});

}  // namespace

// The backend a pending turn may still reach: one engine at a time.
WebAudioBackend* WebAudioBackend::live_backend = nullptr;

WebAudioBackend::WebAudioBackend() { live_backend = this; }

WebAudioBackend::~WebAudioBackend() {
    if (live_backend == this) live_backend = nullptr;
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
    drop_stream(channel);
    eco_audio_play(channel, buffer_for(sound), loop);
}

void WebAudioBackend::play_rendered(int channel, std::size_t frames, const Renderer& render, bool loop) {
    if (!valid(channel) || frames == 0) return;
    drop_stream(channel);
    const PlayableSound first = render(0, std::min(frames, FIRST_PIECE_FRAMES));
    if (first.frames() == 0) return;
    // Pieces are never played again: the page keeps each only while it sounds.
    const int buffer = next_buffer_++;
    eco_audio_make_buffer(buffer, first.samples->data(), static_cast<int>(first.frames()));
    eco_audio_play_first_piece(channel, buffer, static_cast<double>(frames));
    if (first.frames() >= frames) return;
    const std::uint64_t serial = next_serial_++;
    streams_[static_cast<std::size_t>(channel)] =
        std::make_unique<Stream>(Stream{serial, render, frames, first.frames(), loop});
    ask_turn(channel, serial);
}

void WebAudioBackend::ask_turn(int channel, std::uint64_t serial) {
    emscripten_async_call(&WebAudioBackend::next_piece, new Turn{this, channel, serial}, 0);
}

void WebAudioBackend::next_piece(void* arg) {
    const std::unique_ptr<Turn> turn(static_cast<Turn*>(arg));
    WebAudioBackend* self = turn->owner;
    if (self != live_backend) return;
    Stream* stream = self->streams_[static_cast<std::size_t>(turn->channel)].get();
    if (!stream || stream->serial != turn->serial) return;
    const std::size_t count = std::min(PIECE_FRAMES, stream->frames - stream->rendered);
    const PlayableSound piece = stream->render(stream->rendered, count);
    const int buffer = self->next_buffer_++;
    eco_audio_make_buffer(buffer, piece.samples->data(), static_cast<int>(piece.frames()));
    const bool last = stream->rendered + count >= stream->frames;
    eco_audio_queue_piece(turn->channel, buffer, static_cast<double>(stream->rendered), last, stream->loop);
    stream->rendered += count;
    if (last) {
        self->drop_stream(turn->channel);
    } else {
        self->ask_turn(turn->channel, turn->serial);
    }
}

void WebAudioBackend::drop_stream(int channel) { streams_[static_cast<std::size_t>(channel)].reset(); }

void WebAudioBackend::stop(int channel) {
    if (!valid(channel)) return;
    drop_stream(channel);
    eco_audio_stop(channel);
}

void WebAudioBackend::stop_all() {
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel) stop(channel);
}

void WebAudioBackend::set_volume(int channel, double left, double right) { ramp_volume(channel, left, right, 0.0); }

void WebAudioBackend::ramp_volume(int channel, double left, double right, double seconds) {
    if (!valid(channel)) return;
    eco_audio_ramp(channel, std::clamp(left, 0.0, 1.0), std::clamp(right, 0.0, 1.0), std::max(seconds, 0.0));
}

}  // namespace audio_engine
