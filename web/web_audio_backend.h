#pragma once
// MixerBackend on Web Audio. The page decodes the eight recordings once,
// before the engine is built (at SAMPLE_RATE, stereo); decode() hands their
// samples over. Each channel is a source node through one gain per ear; what
// a channel plays is copied into an AudioBuffer once per sound and kept
// while the engine holds the sound, so a loop started again is not copied
// again. A rendered sound (play_rendered) starts from its first short piece;
// the rest is rendered and queued on the audio clock behind it, one piece per
// turn of the page's event loop. The page's side is the EcoAudio object of
// page.js.

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "sound/audio_mixer_backend.h"

namespace audio_engine {

class WebAudioBackend final : public MixerBackend {
public:
    WebAudioBackend();
    ~WebAudioBackend() override;
    WebAudioBackend(const WebAudioBackend&) = delete;
    WebAudioBackend& operator=(const WebAudioBackend&) = delete;

    // By file name: the page fetched and decoded the files of that name.
    bool has_file(const std::filesystem::path& file) const override;
    std::optional<DecodedSound> decode(const std::filesystem::path& file) override;
    bool playing(int channel) const override;
    void play(int channel, PlayableSound sound, bool loop) override;
    void play_rendered(int channel, std::size_t frames, const Renderer& render, bool loop) override;
    void stop(int channel) override;
    void stop_all() override;
    void set_volume(int channel, double left, double right) override;
    void ramp_volume(int channel, double left, double right, double seconds) override;

private:
    // The page's AudioBuffer holding these samples, made on first play.
    int buffer_for(const PlayableSound& sound);
    // Drops the page's buffers of sounds the engine no longer holds.
    void forget_released();

    // A rendered sound still being rendered on a channel.
    struct Stream {
        std::uint64_t serial;
        Renderer render;
        std::size_t frames;
        std::size_t rendered;
        bool loop;
    };
    // What a turn of the event loop asked for by a stream carries: a turn of
    // a stream since replaced or stopped, or of a backend since destroyed,
    // finds nothing to do.
    struct Turn {
        WebAudioBackend* owner;
        int channel;
        std::uint64_t serial;
    };
    // Renders and queues the next piece of a channel's stream, and asks for
    // another turn until the sound is whole. arg: a Turn it owns.
    static void next_piece(void* arg);
    void ask_turn(int channel, std::uint64_t serial);
    void drop_stream(int channel);

    static WebAudioBackend* live_backend;
    std::array<std::unique_ptr<Stream>, CHANNEL_COUNT> streams_;
    std::uint64_t next_serial_ = 1;

    struct Cached {
        std::weak_ptr<const std::vector<std::int16_t>> samples;
        int buffer;
    };
    std::map<const void*, Cached> buffers_;
    int next_buffer_ = 1;
};

}  // namespace audio_engine
