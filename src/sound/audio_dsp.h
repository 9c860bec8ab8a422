#pragma once
// Sample arithmetic of the sound engine, free of any audio device so it can be
// checked number by number. Buffers are 32-bit float frames (left, right) at
// SAMPLE_RATE frames per second; what a channel plays is interleaved signed
// 16-bit samples made by _to_sound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class RandomSource;

namespace audio_engine {

inline constexpr int SAMPLE_RATE = 44100;
inline constexpr double ONE_SHOT_FADE_SECONDS = 0.3;

// A decoded or computed sound: interleaved left/right float samples, nominally
// within -1..1. Never empty once it comes out of the engine's constructor.
struct StereoBuffer {
    std::vector<float> samples;

    std::size_t frames() const { return samples.size() / 2; }
    float left(std::size_t frame) const { return samples[2 * frame]; }
    float right(std::size_t frame) const { return samples[2 * frame + 1]; }
};

// Decoded buffers are shared read-only between the bank and play calls, so a
// rate of exactly 1 can hand the stored buffer on without copying it.
using SharedBuffer = std::shared_ptr<const StereoBuffer>;

// What one channel plays: interleaved signed 16-bit samples, left then right.
// Shared so a converted loop can be kept and handed out again; the mixer only
// reads it.
struct PlayableSound {
    std::shared_ptr<const std::vector<std::int16_t>> samples;

    std::size_t frames() const { return samples ? samples->size() / 2 : 0; }
};

struct PanGains {
    double left;
    double right;
};

// Constant-power pan law: pan clamped to -1..1; left² + right² == gain².
PanGains _pan_gains(double pan, double gain = 1.0);

// s / 32768 for every sample; a single channel is copied to both sides.
// `channels` must be 1 or 2.
StereoBuffer _to_stereo_float(std::span<const std::int16_t> samples, int channels);

// Shortens a buffer to max_seconds (truncated to whole frames) and ramps its
// last fade_seconds linearly down to exactly 0. Shorter buffers come back as
// they are.
StereoBuffer _trim_with_fade(const StereoBuffer& buffer, double max_seconds,
                             double fade_seconds = ONE_SHOT_FADE_SECONDS);

// Playback-rate change by linear interpolation; the first and last frames
// are kept. Rate exactly 1.0 returns the same buffer object, and so does a
// rate that is not a positive finite number. The buffer must hold at least
// one frame.
SharedBuffer _resample(SharedBuffer buffer, double rate);

// Scales each side by its gain of _pan_gains(pan, gain).
StereoBuffer _pan(const StereoBuffer& buffer, double pan, double gain);

// Mono signal to a panned stereo buffer (the synthesized cues).
StereoBuffer _pan_mono(std::span<const float> signal, double pan, double gain);

// Clamp to ±1, scale by 32767, truncate toward zero, interleave.
PlayableSound _to_sound(const StereoBuffer& buffer);

// _to_sound(_pan(*_resample(buffer, rate), pan, gain)) in one pass over the
// samples, with the same float roundings at each step, so a long loop can be
// prepared on the user-interface thread without three full-size temporaries.
PlayableSound _render(const StereoBuffer& buffer, double rate, double pan, double gain);

// Frames of _render(buffer, rate, pan, gain), without rendering it.
std::size_t _render_length(const StereoBuffer& buffer, double rate);

// Frames [first, first + count) of _render(buffer, rate, pan, gain), sample
// for sample, without rendering the rest (clipped to its end): a long loop
// can start from its first piece and be rendered on in pieces.
PlayableSound _render_frames(const StereoBuffer& buffer, double rate, double pan, double gain, std::size_t first,
                             std::size_t count);

// --- Synthesized cues: mono signals, computed in double, stored as float ---

// n = max(1, 44100 × duration truncated).
std::size_t _cue_length(double duration);

// Instantaneous frequencies of a glide, freq to freq_end with both ends
// included (just freq when n is 1).
std::vector<double> _glide_frequencies(double freq, double freq_end, std::size_t n);

// Exponentially decaying sine, square or triangle (any other wave name gives
// a sine), optionally gliding to freq_end.
std::vector<float> _tone_samples(double freq, std::optional<double> freq_end, double duration,
                                 std::string_view wave);

// Three inharmonic partials, a 4 % end fade to exactly 0, peak-normalised to 1.
std::vector<float> _bell_samples(double freq, double duration);

// 8-tap moving average of a noise sequence: four samples before, the sample
// itself and three after, outside samples counting as 0, always divided by 8.
std::vector<double> _smooth_noise(std::span<const double> noise);

// A 90 Hz thump plus smoothed noise (fresh draws from rng, uniform in
// [-1, 1)), decaying over 0.09 s, peak-normalised to 1.
std::vector<float> _footstep_samples(RandomSource& rng);

// A step behind the listener: the same recipe with a lower thump, then
// low-passed, so it sounds muffled and a little deeper than one in front
// (pan alone cannot tell front from back). Same length and number of draws.
std::vector<float> _footstep_behind_samples(RandomSource& rng);

inline constexpr double FOOTSTEP_SECONDS = 0.09;
inline constexpr double FOOTSTEP_THUMP_HZ = 90.0;
inline constexpr double FOOTSTEP_BEHIND_THUMP_HZ = 72.0;
inline constexpr double FOOTSTEP_BEHIND_CUTOFF_HZ = 350.0;

}  // namespace audio_engine
