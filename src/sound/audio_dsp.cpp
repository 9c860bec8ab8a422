#include "sound/audio_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/random_source.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace audio_engine {

namespace {

constexpr double PI = std::numbers::pi;

std::int16_t to_int16(float sample) {
    double v = sample;
    // Clamp to ±1; written so that a NaN lands on -1 (as the SSE2 path's
    // max/min do) instead of reaching the integer conversion.
    if (!(v >= -1.0)) {
        v = -1.0;
    } else if (v > 1.0) {
        v = 1.0;
    }
    // static_cast truncates toward zero, which is the conversion wanted.
    return static_cast<std::int16_t>(v * 32767.0);
}

// Divides every sample by the largest magnitude when there is one, so the
// loudest sample becomes exactly ±1.
void normalise_peak(std::vector<double>& s) {
    double peak = 0.0;
    for (double v : s) peak = std::max(peak, std::abs(v));
    if (peak > 0.0) {
        for (double& v : s) v /= peak;
    }
}

std::vector<float> to_float(const std::vector<double>& s) {
    return std::vector<float>(s.begin(), s.end());
}

// Rate exactly 1 skips the rate change. So does a rate that is not a
// positive finite number, which no playback speed can mean (and n / rate
// would not be a frame count).
bool plays_as_stored(double rate) { return rate == 1.0 || !(rate > 0.0) || !std::isfinite(rate); }

// Output frame count of a rate change: n / rate truncated, at least one.
std::size_t resampled_length(std::size_t n, double rate) {
    const double exact = static_cast<double>(n) / rate;
    if (!(exact >= 1.0)) return 1;
    return static_cast<std::size_t>(exact);
}

// Walks the output frames of a linear-interpolation rate change: calls
// at(j, i, f) for an output frame between source frames i and i + 1, and
// last(j) for one that sits on the last source frame.
//
// The source position j × (n − 1) / (new_n − 1) is kept as an exact whole
// part and remainder, stepped forward by integer arithmetic instead of a
// division per frame; the fraction is the remainder over the divisor, so the
// last output frame lands exactly on the last input frame.
//
// Only the output frames [first, end) are walked; each lands where the walk
// from frame 0 puts it (the position of frame `first` is computed exactly in
// 64 bits, as a 32-bit size_t could overflow), so a sound rendered in
// pieces is its whole render.
template <class At, class Last>
void for_each_position(std::size_t n, std::size_t new_n, At&& at, Last&& last, std::size_t first = 0,
                       std::size_t end = SIZE_MAX) {
    end = std::min(end, new_n);
    if (first >= end) return;
    if (new_n == 1) {
        // s = 0: the first frame.
        if (n == 1) {
            last(0);
        } else {
            at(0, std::size_t{0}, 0.0);
        }
        return;
    }
    const std::size_t divisor = new_n - 1;
    const std::size_t whole_step = (n - 1) / divisor, rem_step = (n - 1) % divisor;
    const double inv = 1.0 / static_cast<double>(divisor);
    const std::uint64_t rems = static_cast<std::uint64_t>(first) * rem_step;
    std::size_t i = static_cast<std::size_t>(static_cast<std::uint64_t>(first) * whole_step + rems / divisor);
    std::size_t rem = static_cast<std::size_t>(rems % divisor);
    for (std::size_t j = first; j < end; ++j) {
        if (i >= n - 1) {
            last(j);
        } else {
            at(j, i, static_cast<double>(rem) * inv);
        }
        i += whole_step;
        rem += rem_step;
        if (rem >= divisor) {
            rem -= divisor;
            ++i;
        }
    }
}

// Calls fn(j, left, right) for each output frame of a rate change, values
// rounded to float as a stored buffer would hold them.
template <class Fn>
void for_each_resampled(const StereoBuffer& in, double rate, Fn&& fn, std::size_t first = 0,
                        std::size_t end = SIZE_MAX) {
    const std::size_t n = in.frames();
    const float* src = in.samples.data();
    for_each_position(
        n, resampled_length(n, rate),
        [src, &fn](std::size_t j, std::size_t i, double f) {
            const double l0 = src[2 * i], r0 = src[2 * i + 1];
            const double l1 = src[2 * i + 2], r1 = src[2 * i + 3];
            fn(j, static_cast<float>(l0 + f * (l1 - l0)), static_cast<float>(r0 + f * (r1 - r0)));
        },
        [src, n, &fn](std::size_t j) { fn(j, src[2 * (n - 1)], src[2 * (n - 1) + 1]); }, first, end);
}

#if defined(__SSE2__)
// One frame of _render with both sides in one register: the same IEEE
// operations in the same order as the scalar path (sub, mul, add, round to
// float; times gain, round to float; clamp; × 32767; truncate), so the
// samples are identical, about twice as fast.
struct FrameKernel {
    __m128d gains, low = _mm_set1_pd(-1.0), high = _mm_set1_pd(1.0), scale = _mm_set1_pd(32767.0);

    static __m128d load(const float* frame) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame))));
    }
    static __m128d round_to_float(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

    void store(std::int16_t* dst, __m128d lr) const {
        __m128d v = round_to_float(_mm_mul_pd(lr, gains));
        v = _mm_min_pd(_mm_max_pd(v, low), high);
        const __m128i ints = _mm_cvttpd_epi32(_mm_mul_pd(v, scale));
        const int both = _mm_cvtsi128_si32(_mm_packs_epi32(ints, ints));
        std::memcpy(dst, &both, sizeof both);
    }
};
#endif
}  // namespace

PanGains _pan_gains(double pan, double gain) {
    const double p = std::clamp(pan, -1.0, 1.0);
    const double theta = (p + 1.0) * PI / 4.0;
    return {gain * std::cos(theta), gain * std::sin(theta)};
}

StereoBuffer _to_stereo_float(std::span<const std::int16_t> samples, int channels) {
    StereoBuffer out;
    if (channels == 1) {
        out.samples.resize(samples.size() * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const float v = static_cast<float>(samples[i]) / 32768.0f;
            out.samples[2 * i] = v;
            out.samples[2 * i + 1] = v;
        }
    } else {
        // A trailing half frame (odd count) cannot be placed and is dropped.
        const std::size_t count = samples.size() - samples.size() % 2;
        out.samples.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            out.samples[i] = static_cast<float>(samples[i]) / 32768.0f;
        }
    }
    return out;
}

StereoBuffer _trim_with_fade(const StereoBuffer& buffer, double max_seconds, double fade_seconds) {
    const auto max_n = static_cast<std::size_t>(SAMPLE_RATE * max_seconds);
    if (buffer.frames() <= max_n) return buffer;
    StereoBuffer out;
    out.samples.assign(buffer.samples.begin(),
                       buffer.samples.begin() + static_cast<std::ptrdiff_t>(2 * max_n));
    auto fade_n = static_cast<std::size_t>(SAMPLE_RATE * fade_seconds);
    fade_n = std::clamp<std::size_t>(fade_n, 1, std::max<std::size_t>(max_n, 1));
    if (fade_n > max_n) return out;  // max_n == 0: nothing kept to fade
    const std::size_t first = max_n - fade_n;
    for (std::size_t k = 0; k < fade_n; ++k) {
        const double factor =
            fade_n == 1 ? 1.0 : 1.0 - static_cast<double>(k) / static_cast<double>(fade_n - 1);
        float& l = out.samples[2 * (first + k)];
        float& r = out.samples[2 * (first + k) + 1];
        l = static_cast<float>(l * factor);
        r = static_cast<float>(r * factor);
    }
    return out;
}

SharedBuffer _resample(SharedBuffer buffer, double rate) {
    if (plays_as_stored(rate)) return buffer;
    auto out = std::make_shared<StereoBuffer>();
    out->samples.resize(2 * resampled_length(buffer->frames(), rate));
    float* dst = out->samples.data();
    for_each_resampled(*buffer, rate, [dst](std::size_t j, float l, float r) {
        dst[2 * j] = l;
        dst[2 * j + 1] = r;
    });
    return out;
}

StereoBuffer _pan(const StereoBuffer& buffer, double pan, double gain) {
    const PanGains g = _pan_gains(pan, gain);
    StereoBuffer out;
    out.samples.resize(buffer.samples.size());
    for (std::size_t i = 0; i + 1 < buffer.samples.size(); i += 2) {
        out.samples[i] = static_cast<float>(buffer.samples[i] * g.left);
        out.samples[i + 1] = static_cast<float>(buffer.samples[i + 1] * g.right);
    }
    return out;
}

StereoBuffer _pan_mono(std::span<const float> signal, double pan, double gain) {
    const PanGains g = _pan_gains(pan, gain);
    StereoBuffer out;
    out.samples.resize(signal.size() * 2);
    for (std::size_t k = 0; k < signal.size(); ++k) {
        out.samples[2 * k] = static_cast<float>(signal[k] * g.left);
        out.samples[2 * k + 1] = static_cast<float>(signal[k] * g.right);
    }
    return out;
}

PlayableSound _to_sound(const StereoBuffer& buffer) {
    auto samples = std::make_shared<std::vector<std::int16_t>>(buffer.samples.size());
    std::int16_t* dst = samples->data();
    for (std::size_t i = 0; i < buffer.samples.size(); ++i) dst[i] = to_int16(buffer.samples[i]);
    return PlayableSound{std::move(samples)};
}

std::size_t _render_length(const StereoBuffer& buffer, double rate) {
    return plays_as_stored(rate) ? buffer.frames() : resampled_length(buffer.frames(), rate);
}

PlayableSound _render_frames(const StereoBuffer& buffer, double rate, double pan, double gain, std::size_t first,
                             std::size_t count) {
    const std::size_t total = _render_length(buffer, rate);
    first = std::min(first, total);
    count = std::min(count, total - first);
    const PanGains g = _pan_gains(pan, gain);
    auto samples = std::make_shared<std::vector<std::int16_t>>(2 * count);
    std::int16_t* const out = samples->data();
    // Where output frame j goes: the piece starts at frame `first`.
    const auto dst = [out, first](std::size_t j) { return out + 2 * (j - first); };
    const float* src = buffer.samples.data();
    const bool stored = plays_as_stored(rate);
#if defined(__SSE2__)
    const std::size_t n = buffer.frames();
    const FrameKernel k{_mm_set_pd(g.right, g.left)};
    if (stored) {
        for (std::size_t j = first; j < first + count; ++j) k.store(dst(j), FrameKernel::load(src + 2 * j));
    } else {
        for_each_position(
            n, total,
            [&k, src, &dst](std::size_t j, std::size_t i, double f) {
                const __m128d a = FrameKernel::load(src + 2 * i);
                const __m128d b = FrameKernel::load(src + 2 * i + 2);
                const __m128d lr = _mm_add_pd(a, _mm_mul_pd(_mm_set1_pd(f), _mm_sub_pd(b, a)));
                k.store(dst(j), FrameKernel::round_to_float(lr));
            },
            [&k, src, &dst, n](std::size_t j) { k.store(dst(j), FrameKernel::load(src + 2 * (n - 1))); }, first,
            first + count);
    }
#else
    auto put = [&g, &dst](std::size_t j, float l, float r) {
        dst(j)[0] = to_int16(static_cast<float>(l * g.left));
        dst(j)[1] = to_int16(static_cast<float>(r * g.right));
    };
    if (stored) {
        for (std::size_t j = first; j < first + count; ++j) put(j, src[2 * j], src[2 * j + 1]);
    } else {
        for_each_resampled(buffer, rate, put, first, first + count);
    }
#endif
    return PlayableSound{std::move(samples)};
}

PlayableSound _render(const StereoBuffer& buffer, double rate, double pan, double gain) {
    return _render_frames(buffer, rate, pan, gain, 0, SIZE_MAX);
}

std::size_t _cue_length(double duration) {
    const double exact = SAMPLE_RATE * duration;
    if (!(exact >= 1.0)) return 1;
    return static_cast<std::size_t>(exact);
}

std::vector<double> _glide_frequencies(double freq, double freq_end, std::size_t n) {
    std::vector<double> f(n);
    for (std::size_t k = 0; k < n; ++k) {
        f[k] = n == 1 ? freq
                      : freq + static_cast<double>(k) * (freq_end - freq) / static_cast<double>(n - 1);
    }
    return f;
}

std::vector<float> _tone_samples(double freq, std::optional<double> freq_end, double duration,
                                 std::string_view wave) {
    const std::size_t n = _cue_length(duration);
    std::vector<double> phase(n);
    if (freq_end) {
        // Running sum of the instantaneous frequencies: the first sample is
        // already one step of f_0 into the cycle.
        const std::vector<double> f = _glide_frequencies(freq, *freq_end, n);
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            sum += f[k];
            phase[k] = 2.0 * PI * sum / SAMPLE_RATE;
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) * duration / static_cast<double>(n);
            phase[k] = 2.0 * PI * freq * t;
        }
    }
    std::vector<float> s(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double sine = std::sin(phase[k]);
        double w;
        if (wave == "square") {
            w = sine > 0.0 ? 1.0 : (sine < 0.0 ? -1.0 : 0.0);
        } else if (wave == "triangle") {
            w = (2.0 / PI) * std::asin(sine);
        } else {
            w = sine;
        }
        const double t = static_cast<double>(k) * duration / static_cast<double>(n);
        const double envelope = std::exp(-5.5 * t / duration);
        s[k] = static_cast<float>(w * envelope);
    }
    return s;
}

std::vector<float> _bell_samples(double freq, double duration) {
    struct Partial {
        double ratio, amplitude, decay;
    };
    static constexpr Partial PARTIALS[] = {{1.0, 1.0, 6.0}, {2.4, 0.45, 9.0}, {3.8, 0.22, 13.0}};
    const std::size_t n = _cue_length(duration);
    const double dn = static_cast<double>(n);
    std::vector<double> s(n, 0.0);
    // amplitude × sin(2π × freq × ratio × t_k) × exp(−decay × t_k / duration),
    // with t_k = k × duration / n. Within a block of samples the sine is
    // stepped by rotation and the decay by a constant factor; each block
    // starts again from the exact formula, so the drift stays near 1e-14,
    // far under float resolution, at a fraction of the cost of a sin and an
    // exp per sample and partial.
    constexpr std::size_t BLOCK = 512;
    for (const Partial& p : PARTIALS) {
        const double omega = 2.0 * PI * freq * p.ratio;
        const double step = omega * duration / dn;
        const double cos_step = std::cos(step), sin_step = std::sin(step);
        const double decay_step = std::exp(-p.decay / dn);
        for (std::size_t b = 0; b < n; b += BLOCK) {
            const double t = static_cast<double>(b) * duration / dn;
            double sine = std::sin(omega * t), cosine = std::cos(omega * t);
            double envelope = p.amplitude * std::exp(-p.decay * t / duration);
            const std::size_t stop = std::min(n, b + BLOCK);
            for (std::size_t k = b; k < stop; ++k) {
                s[k] += sine * envelope;
                const double next_sine = sine * cos_step + cosine * sin_step;
                cosine = cosine * cos_step - sine * sin_step;
                sine = next_sine;
                envelope *= decay_step;
            }
        }
    }
    const std::size_t fade_n = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(n) * 0.04));
    for (std::size_t j = 0; j < fade_n; ++j) {
        const double factor =
            fade_n == 1 ? 1.0 : 1.0 - static_cast<double>(j) / static_cast<double>(fade_n - 1);
        s[n - fade_n + j] *= factor;
    }
    normalise_peak(s);
    return to_float(s);
}

std::vector<double> _smooth_noise(std::span<const double> noise) {
    const std::size_t n = noise.size();
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        double sum = 0.0;
        // Window k−4 .. k+3, clipped to the signal.
        const std::size_t lo = k >= 4 ? k - 4 : 0;
        const std::size_t hi = std::min(n - 1, k + 3);
        for (std::size_t i = lo; i <= hi; ++i) sum += noise[i];
        out[k] = sum / 8.0;
    }
    return out;
}

namespace {

// The step before it is normalised: a thump of thump_hz plus smoothed noise,
// both falling by e^-14 over the step. Draws one noise value per sample.
std::vector<double> footstep_signal(RandomSource& rng, double thump_hz) {
    const double duration = FOOTSTEP_SECONDS;
    const std::size_t n = _cue_length(duration);
    std::vector<double> noise(n);
    for (double& v : noise) v = rng.uniform(-1.0, 1.0);
    const std::vector<double> smoothed = _smooth_noise(noise);
    std::vector<double> s(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) * duration / static_cast<double>(n);
        const double thump = std::sin(2.0 * PI * thump_hz * t);
        const double envelope = std::exp(-14.0 * t / duration);
        s[k] = (0.6 * thump + 0.5 * smoothed[k]) * envelope;
    }
    return s;
}

}  // namespace

std::vector<float> _footstep_samples(RandomSource& rng) {
    std::vector<double> s = footstep_signal(rng, FOOTSTEP_THUMP_HZ);
    normalise_peak(s);
    return to_float(s);
}

std::vector<float> _footstep_behind_samples(RandomSource& rng) {
    std::vector<double> s = footstep_signal(rng, FOOTSTEP_BEHIND_THUMP_HZ);
    // Two one-pole low-passes in a row (12 dB per octave past the cutoff):
    // the scuff of the sole is dulled, the thump of the heel passes.
    const double a = 1.0 - std::exp(-2.0 * PI * FOOTSTEP_BEHIND_CUTOFF_HZ / SAMPLE_RATE);
    for (int pass = 0; pass < 2; ++pass) {
        double y = 0.0;
        for (double& v : s) {
            y += a * (v - y);
            v = y;
        }
    }
    normalise_peak(s);
    return to_float(s);
}

}  // namespace audio_engine
