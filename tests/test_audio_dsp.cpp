// Sample arithmetic and cue synthesis, number by number, without a device.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "base/random_source.h"
#include "sound/audio_dsp.h"

using namespace audio_engine;

namespace {

constexpr double PI = std::numbers::pi;

// Builds an interleaved stereo buffer, left at even indices and right at odd, so frames × 2 floats
// hold every frame at the same pair of values; with a flat input, any change in the output is a
// gain applied by the code under test.
StereoBuffer constant_buffer(std::size_t frames, float left, float right) {
    StereoBuffer b;
    b.samples.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        b.samples[2 * i] = left;
        b.samples[2 * i + 1] = right;
    }
    return b;
}

// Left side rises 0, 1, 2 …; right side falls from 0, so interpolation of
// each side can be read off directly.
SharedBuffer ramp_buffer(std::size_t frames) {
    auto b = std::make_shared<StereoBuffer>();
    for (std::size_t i = 0; i < frames; ++i) {
        // Left is pushed before right for each frame, keeping the interleaved order that left(i)
        // and right(i) read back.
        b->samples.push_back(static_cast<float>(i));
        b->samples.push_back(-static_cast<float>(i));
    }
    return b;
}

}  // namespace

// Every expected pair fits left = gain·cos((pan+1)·π/4) and right = gain·sin((pan+1)·π/4), with
// pan held to [−1, 1]. Pan 0.3 gives an angle of 1.021 rad and so 0.52250 and 0.85264, while pan
// 3.0 or −7.0 behaves as 1.0 or −1.0.
TEST(PanGains, FollowTheConstantPowerLaw) {
    struct Case {
        double pan, gain, left, right;
    };
    const Case cases[] = {
        {0.0, 1.0, 0.70710678, 0.70710678}, {-1.0, 1.0, 1.0, 0.0}, {1.0, 1.0, 0.0, 1.0},
        {3.0, 1.0, 0.0, 1.0},               {-7.0, 0.5, 0.5, 0.0}, {0.3, 1.0, 0.52250, 0.85264},
        {0.3, 0.2, 0.10450, 0.170528},
    };
    for (const Case& c : cases) {
        const PanGains g = _pan_gains(c.pan, c.gain);
        EXPECT_NEAR(g.left, c.left, 1e-5) << "pan " << c.pan;
        EXPECT_NEAR(g.right, c.right, 1e-5) << "pan " << c.pan;
        // Constant power means the squares sum to gain². For example, 0.52250² + 0.85264² =
        // 0.27301 + 0.72699 = 1, and at gain 0.2 both sides shrink by 0.2, so the sum is 0.04.
        EXPECT_NEAR(g.left * g.left + g.right * g.right, c.gain * c.gain, 1e-12);
    }
    // Leaving out the gain must give the same result as gain 1.
    EXPECT_DOUBLE_EQ(_pan_gains(0.0).left, _pan_gains(0.0, 1.0).left);
}

// The second argument is the channel count. With 2 the int16 array is read as left/right pairs,
// and with 1 as mono samples copied to both sides, so four values give two frames and three values
// give three.
TEST(ToStereoFloat, ScalesBy32768AndDuplicatesMono) {
    const std::int16_t stereo[] = {-32768, 32767, 16384, 0};
    const StereoBuffer s = _to_stereo_float(stereo, 2);
    ASSERT_EQ(s.frames(), 2u);
    // Dividing by 32768 maps −32768 to exactly −1 and 16384 to exactly 0.5, while 32767 lands just
    // below +1.
    EXPECT_EQ(s.left(0), -1.0f);
    EXPECT_FLOAT_EQ(s.right(0), 32767.0f / 32768.0f);
    EXPECT_EQ(s.left(1), 0.5f);
    EXPECT_EQ(s.right(1), 0.0f);

    const std::int16_t mono[] = {1000, -2000, 3000};
    const StereoBuffer m = _to_stereo_float(mono, 1);
    ASSERT_EQ(m.frames(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.left(i), static_cast<float>(mono[i]) / 32768.0f);
        EXPECT_EQ(m.right(i), m.left(i));
    }
}

// Five seconds at 44100 Hz are 220500 frames. Three seconds keep 132300, and the last 13230 of
// these (0.3 s) form the fade, so it begins at frame 119070.
TEST(TrimWithFade, FiveSecondsBecomeThreeWithALinearFadeToSilence) {
    const StereoBuffer five = constant_buffer(5 * 44100, 0.5f, -0.25f);
    const StereoBuffer out = _trim_with_fade(five, 3.0);
    ASSERT_EQ(out.frames(), 132300u);
    const std::size_t first_faded = 132300 - 13230;
    EXPECT_EQ(out.left(first_faded - 1), 0.5f);
    EXPECT_EQ(out.left(first_faded), 0.5f);  // the ramp starts at 1
    EXPECT_EQ(out.right(first_faded), -0.25f);
    // The final faded frame, k = 13229, gets factor 1 − 13229/13229 = 0, which is true silence on
    // both sides.
    EXPECT_EQ(out.left(132299), 0.0f);
    EXPECT_EQ(out.right(132299), 0.0f);
    // k-th faded frame scaled by 1 − k / (fade_n − 1).
    const std::size_t k = 4000;
    // At k = 4000 the factor is 1 − 4000/13229 ≈ 0.6976, so the left side reads about 0.3488.
    EXPECT_NEAR(out.left(first_faded + k), 0.5 * (1.0 - 4000.0 / 13229.0), 1e-6);
    // Each faded frame must be strictly quieter than the one before, so there is no flat step
    // anywhere in the ramp.
    for (std::size_t i = first_faded + 1; i < 132300; ++i) {
        ASSERT_LT(out.left(i), out.left(i - 1)) << i;
    }
}

// Buffers of two seconds and of exactly three seconds come back sample for sample unchanged, so
// only frames beyond the limit start a trim.
TEST(TrimWithFade, LeavesShortBuffersAndHandlesAOneFrameFade) {
    const StereoBuffer two = constant_buffer(2 * 44100, 0.5f, 0.5f);
    EXPECT_EQ(_trim_with_fade(two, 3.0).samples, two.samples);
    const StereoBuffer exact = constant_buffer(132300, 0.5f, 0.5f);
    EXPECT_EQ(_trim_with_fade(exact, 3.0).samples, exact.samples);

    // A fade shorter than one frame still counts one frame, at factor 1.
    const StereoBuffer out = _trim_with_fade(constant_buffer(100, 0.5f, 0.5f), 50.0 / 44100.0, 0.0);
    // Keeping 50/44100 s of a 100-frame buffer leaves exactly 50 frames, here with a fade of zero
    // seconds.
    ASSERT_EQ(out.frames(), 50u);
    EXPECT_EQ(out.left(49), 0.5f);
    // A fade longer than what is kept is limited to the kept frames.
    const StereoBuffer whole = _trim_with_fade(constant_buffer(100, 1.0f, 1.0f), 10.0 / 44100.0, 1.0);
    // A one-second fade against 10 kept frames becomes a 10-frame ramp, from factor 1 at frame 0
    // down to 0 at frame 9.
    ASSERT_EQ(whole.frames(), 10u);
    EXPECT_EQ(whole.left(0), 1.0f);
    EXPECT_EQ(whole.left(9), 0.0f);
}

// Each expected length is n / rate rounded down and at least 1. So 1001/2 = 500.5 gives 500,
// 1000/0.88 = 1136.4 gives 1136, and 3/10 = 0.3 still gives 1.
TEST(Resample, LengthsFollowTheRate) {
    struct Case {
        std::size_t n;
        double rate;
        std::size_t expected;
    };
    const Case cases[] = {{1001, 2.0, 500}, {1001, 0.5, 2002}, {1000, 1.05, 952}, {1000, 0.88, 1136},
                          {3, 10.0, 1},     {1, 0.25, 4}};
    for (const Case& c : cases) {
        const SharedBuffer out = _resample(ramp_buffer(c.n), c.rate);
        EXPECT_EQ(out->frames(), c.expected) << c.n << " at " << c.rate;
    }
}

// A 1001-frame ramp lets every resampled value be checked against the source position it was read
// from.
TEST(Resample, InterpolatesLinearlyAndKeepsBothEnds) {
    const SharedBuffer in = ramp_buffer(1001);
    for (double rate : {2.0, 0.5, 0.88, 1.08}) {
        const SharedBuffer out = _resample(in, rate);
        const std::size_t m = out->frames();
        EXPECT_EQ(out->left(0), 0.0f);
        // The last output frame lands on source frame 1000 at every rate, so no part of the sound
        // is dropped or read past its end.
        EXPECT_EQ(out->left(m - 1), 1000.0f) << rate;
        EXPECT_EQ(out->right(m - 1), -1000.0f) << rate;
        // On a ramp the interpolated value is the source position itself.
        for (std::size_t j : {m / 3, m / 2, m - 2}) {
            // Output frame j maps to source position j·(n−1)/(m−1), here j·1000/(m−1). On the ramp
            // that position is also the expected value.
            const double s = static_cast<double>(j) * 1000.0 / static_cast<double>(m - 1);
            EXPECT_NEAR(out->left(j), s, 1e-3) << rate;
            EXPECT_NEAR(out->right(j), -s, 1e-3) << rate;
        }
    }
}

// Rate 1 hands back the very same shared buffer, compared by pointer, so an unchanged speed costs
// no copy.
TEST(Resample, RateOneIsTheBufferItselfAndOneFrameIsCopied) {
    const SharedBuffer in = ramp_buffer(10);
    EXPECT_EQ(_resample(in, 1.0).get(), in.get());
    // No playback speed is meant by these: the sound plays as stored.
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        EXPECT_EQ(_resample(in, bad).get(), in.get()) << bad;
        EXPECT_EQ(_render(*in, bad, 0.0, 1.0).frames(), 10u) << bad;
    }

    // A single frame stretched to four has no neighbour to interpolate toward, so each output
    // frame repeats it.
    auto one = std::make_shared<StereoBuffer>(constant_buffer(1, 0.25f, -0.5f));
    const SharedBuffer out = _resample(one, 0.25);
    ASSERT_EQ(out->frames(), 4u);
    for (std::size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(out->left(j), 0.25f);
        EXPECT_EQ(out->right(j), -0.5f);
    }
}

// The cases fit a clamp to [−1, 1], then times 32767, then truncation toward zero. So 0.5 gives
// 16383.5 → 16383, −0.0001 gives −3.28 → −3, 0.99999 gives 32766.7 → 32766, and 2.0 or −3.0 stop
// at ±32767.
TEST(ToSound, ClampsScalesAndTruncatesTowardZero) {
    struct Case {
        float in;
        std::int16_t out;
    };
    const Case cases[] = {{1.0f, 32767},  {-1.0f, -32767}, {0.5f, 16383},   {-0.5f, -16383},
                          {2.0f, 32767},  {-3.0f, -32767}, {0.99999f, 32766}, {-0.0001f, -3},
                          {0.0f, 0},      {std::nanf(""), -32767}};
    StereoBuffer b;
    for (const Case& c : cases) b.samples.push_back(c.in);
    b.samples.push_back(0.0f);  // even count: whole frames
    const PlayableSound s = _to_sound(b);
    // Conversion keeps one int16 per float, so the sample count and the interleaving are
    // unchanged.
    ASSERT_EQ(s.samples->size(), b.samples.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ((*s.samples)[i], cases[i].out) << cases[i].in;
}

// 16384 decodes to 0.5. Full-left pan at gain 1 gives the left side factor 1 and the right side 0,
// and 0.5 × 32767 = 16383.5 truncates to 16383.
TEST(Pan, A16384SampleAtFullLeftGives16383AndSilence) {
    const std::int16_t decoded[] = {16384, 16384};
    const StereoBuffer b = _to_stereo_float(decoded, 2);
    const PlayableSound s = _to_sound(_pan(b, -1.0, 1.0));
    EXPECT_EQ((*s.samples)[0], 16383);
    EXPECT_EQ((*s.samples)[1], 0);
}

TEST(Render, EqualsResamplePanAndConvertDoneOneAfterAnother) {
    // A fixed seed makes the random input, and so every compared sample, the same on each run.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-1.3f, 1.3f);  // beyond full scale too
    auto in = std::make_shared<StereoBuffer>();
    for (int i = 0; i < 2 * 4410; ++i) in->samples.push_back(dist(gen));
    struct Case {
        double rate, pan, gain;
    };
    // The cases cover rate 1, which skips resampling, pan 3.0, which lies beyond the pan range,
    // and gains above 1 that push samples into clamping.
    for (const Case& c : {Case{1.0, 0.0, 1.0}, Case{0.88, -0.4, 0.8}, Case{1.134, 0.9, 1.7}, Case{2.0, 3.0, 0.3}}) {
        const PlayableSound fused = _render(*in, c.rate, c.pan, c.gain);
        // The step-by-step path is the reference: resample the shared buffer, pan the result, then
        // convert to int16. The fused render must match it sample for sample.
        const PlayableSound steps = _to_sound(_pan(*_resample(in, c.rate), c.pan, c.gain));
        EXPECT_EQ(*fused.samples, *steps.samples) << "rate " << c.rate;
    }
    // Degenerate lengths: one frame stretched, three squeezed into one.
    for (const auto& [frames, rate] : {std::pair{1, 0.25}, std::pair{3, 10.0}, std::pair{2, 0.5}}) {
        auto small = std::make_shared<StereoBuffer>();
        for (int i = 0; i < 2 * frames; ++i) small->samples.push_back(dist(gen));
        EXPECT_EQ(*_render(*small, rate, 0.2, 0.9).samples, *_to_sound(_pan(*_resample(small, rate), 0.2, 0.9)).samples)
            << frames << " frames at " << rate;
    }
}

// A long loop started from its first piece and rendered on in pieces plays
// the very samples of its whole render, at any rate and whatever the pieces'
// sizes; a piece asked for past the end is clipped to it.
TEST(Render, PiecesJoinedAreTheWholeRender) {
    // 50000 frames give renders of 50000 frames at rate 1, 56818 at 0.88 (50000/0.88 = 56818.2)
    // and 44091 at 1.134.
    std::mt19937 gen(9);
    std::uniform_real_distribution<float> dist(-1.3f, 1.3f);
    auto in = std::make_shared<StereoBuffer>();
    for (int i = 0; i < 2 * 50000; ++i) in->samples.push_back(dist(gen));
    for (double rate : {1.0, 0.88, 1.134}) {
        const std::vector<std::int16_t> whole = *_render(*in, rate, -0.35, 0.8).samples;
        const std::size_t total = _render_length(*in, rate);
        ASSERT_EQ(whole.size(), 2 * total) << rate;
        // The first size list sums to 74970 frames, more than any total here, so its last pieces
        // run past the end. The second sums to total + 6, so its last piece asks for 7 frames and
        // gets only 1.
        for (const std::vector<std::size_t>& sizes : {std::vector<std::size_t>{8820, 22050, 22050, 22050},
                                                      std::vector<std::size_t>{1, total - 2, 7}}) {
            std::vector<std::int16_t> joined;
            std::size_t first = 0;
            for (std::size_t size : sizes) {
                const PlayableSound piece = _render_frames(*in, rate, -0.35, 0.8, first, size);
                // A piece starting at or past the end yields nothing. At rate 1 the third piece
                // starts at 30870 and is cut to 19130 frames. The fourth starts at 52920, beyond
                // 50000, so min(first, total) = total and the piece is empty.
                EXPECT_EQ(piece.frames(), std::min(size, total - std::min(first, total)));
                joined.insert(joined.end(), piece.samples->begin(), piece.samples->end());
                first += size;
            }
            // Joined pieces must match the whole render exactly, so the pieces neither overlap,
            // leave a gap, nor differ in any sample.
            EXPECT_EQ(joined, whole) << "rate " << rate << ", " << sizes.size() << " pieces";
        }
        // A piece starting exactly at the total length asks for nothing that exists, so the result
        // has zero frames.
        EXPECT_EQ(_render_frames(*in, rate, 0.0, 1.0, total, 10).frames(), 0u);
    }
}

// Each length is duration × 44100, truncated. So 0.08 s gives 3528 and 0.26 s gives 11466, while
// 0.00001 s gives 0.441 and 0 s gives 0, and both of those are raised to 1.
TEST(CueLength, IsTruncatedAndAtLeastOne) {
    const std::pair<double, std::size_t> cases[] = {{0.05, 2205}, {0.08, 3528},   {0.09, 3969}, {0.12, 5292},
                                                    {0.26, 11466}, {0.00001, 1}, {0.0, 1}};
    for (const auto& [duration, n] : cases) EXPECT_EQ(_cue_length(duration), n) << duration;
    EXPECT_EQ(_tone_samples(440, std::nullopt, 0.00001, "sine").size(), 1u);
    // A one-sample sine starts at phase zero, so its only sample is 0.
    EXPECT_EQ(_tone_samples(440, std::nullopt, 0.00001, "sine")[0], 0.0f);
    EXPECT_EQ(_bell_samples(1000, 0.00001).size(), 1u);
}

// Sample k sits at t = k·duration/n, which is k/44100 since n = duration × 44100; k = 1000 gives t
// ≈ 0.022676 s. The value is sin(2π·f·t) times the envelope exp(−5.5·t/duration).
TEST(Tone, SineDecaysExponentiallyFromPhaseZero) {
    const std::vector<float> s = _tone_samples(440.0, std::nullopt, 0.08, "sine");
    ASSERT_EQ(s.size(), 3528u);
    EXPECT_EQ(s[0], 0.0f);
    const std::size_t k = 1000;
    const double t = k * 0.08 / 3528.0;
    EXPECT_NEAR(s[k], std::sin(2 * PI * 440.0 * t) * std::exp(-5.5 * t / 0.08), 1e-6);
    // The envelope at the last sample: exp(−5.5 × 3527/3528) ≈ 0.0041.
    EXPECT_NEAR(std::exp(-5.5 * 3527.0 / 3528.0), 0.0041, 0.0001);
    // The envelope never exceeds 1, so neither may any sample.
    for (float v : s) ASSERT_LE(std::abs(v), 1.0f);
}

// Dividing each sample by the envelope must leave ±1, so the square is a pure sign. Sample 0 is 0
// and is skipped, because 0 has neither sign.
TEST(Tone, SquareTickIsPlusMinusOrZeroTimesTheEnvelope) {
    const std::vector<float> s = _tone_samples(620.0, std::nullopt, 0.05, "square");
    ASSERT_EQ(s.size(), 2205u);
    EXPECT_EQ(s[0], 0.0f);
    int positive = 0, negative = 0;
    for (std::size_t k = 1; k < s.size(); ++k) {
        const double envelope = std::exp(-5.5 * (k * 0.05 / 2205.0) / 0.05);
        const double w = s[k] / envelope;
        ASSERT_NEAR(std::abs(w), 1.0, 1e-5) << k;
        (w > 0 ? positive : negative)++;
    }
    // 620 Hz over 0.05 s is 31 periods, so each sign should fill roughly half of the 2204 checked
    // samples, well over 1000.
    EXPECT_GT(positive, 1000);
    EXPECT_GT(negative, 1000);
}

TEST(Tone, TriangleStaysInRangeAndCrossesZeroWithTheSine) {
    const std::vector<float> tri = _tone_samples(500.0, std::nullopt, 0.08, "triangle");
    const std::vector<float> sine = _tone_samples(500.0, std::nullopt, 0.08, "sine");
    ASSERT_EQ(tri.size(), sine.size());
    bool reached_high = false;
    for (std::size_t k = 0; k < tri.size(); ++k) {
        const double envelope = std::exp(-5.5 * (k * 0.08 / 3528.0) / 0.08);
        ASSERT_LE(std::abs(tri[k]) / envelope, 1.0 + 1e-6);
        // Where the sine is within 1e−6 of zero its sign is not meaningful, so only clearer
        // samples are compared.
        if (std::abs(sine[k]) > 1e-6) {
            ASSERT_EQ(tri[k] > 0, sine[k] > 0) << k;
        }
        // A triangle sits under the sine's magnitude: linear, not rounded.
        ASSERT_LE(std::abs(tri[k]), std::abs(sine[k]) + 1e-6);
        // Reaching 99% of the envelope shows that the triangle does hit its peaks and is not
        // merely a scaled-down wave.
        if (std::abs(tri[k]) / envelope > 0.99) reached_high = true;
    }
    EXPECT_TRUE(reached_high);
    // Unknown names play a sine.
    EXPECT_EQ(_tone_samples(500.0, std::nullopt, 0.08, "saw"), sine);
}

TEST(Tone, GlideEndsExactlyOnItsTargetAndStartsOneStepIn) {
    // A glide from 220 Hz to 880 Hz over 3969 steps rises by 660/3968 ≈ 0.1663 Hz per step. The
    // first value is the start and the last value is the target.
    const std::vector<double> f = _glide_frequencies(220.0, 880.0, 3969);
    ASSERT_EQ(f.size(), 3969u);
    EXPECT_EQ(f.front(), 220.0);
    EXPECT_EQ(f.back(), 880.0);
    EXPECT_NEAR(f[1] - f[0], 660.0 / 3968.0, 1e-12);
    // With a single step there is no room for a glide, so only the start frequency is returned.
    EXPECT_EQ(_glide_frequencies(300.0, 900.0, 1), std::vector<double>{300.0});

    const std::vector<float> glide = _tone_samples(220.0, 880.0, 0.09, "sine");
    ASSERT_EQ(glide.size(), 3969u);
    // A glide's first sample is sin(2π·220/44100), not 0, because the running phase already
    // includes f[0] before the first sample is taken.
    EXPECT_FLOAT_EQ(glide[0], static_cast<float>(std::sin(2 * PI * 220.0 / 44100.0)));
    EXPECT_EQ(_tone_samples(220.0, std::nullopt, 0.09, "sine")[0], 0.0f);
    // The phase is the running sum: check a sample against it.
    double sum = 0.0;
    // The sum covers f[0] through f[2000], 2001 terms, matching the phase that sample 2000 has
    // accumulated.
    for (std::size_t k = 0; k <= 2000; ++k) sum += f[k];
    // The envelope uses t/duration = k/n, here 2000/3969.
    EXPECT_NEAR(glide[2000], std::sin(2 * PI * sum / 44100.0) * std::exp(-5.5 * 2000.0 / 3969.0), 1e-5);
}

TEST(Bell, DefaultBellEndsOnZeroWithAPeakOfOne) {
    // 0.26 s gives 11466 samples. The bell is scaled so that its largest magnitude is exactly 1.0
    // and its last sample is exactly 0.
    const std::vector<float> s = _bell_samples(1000.0, 0.26);
    ASSERT_EQ(s.size(), 11466u);
    EXPECT_EQ(s.back(), 0.0f);
    float peak = 0.0f;
    for (float v : s) peak = std::max(peak, std::abs(v));
    EXPECT_EQ(peak, 1.0f);
    // The fade covers the last 458 samples: the one before is untouched and
    // the ramp falls from there.
    const std::size_t fade_start = 11466 - 458;
    // Three partials at 1000, 2400 and 3800 Hz, weighted 1, 0.45 and 0.22, decay at rates 6, 9 and
    // 13 over the duration, so the higher ones die away first.
    const auto raw = [](std::size_t k) {
        const double t = k * 0.26 / 11466.0;
        return std::sin(2 * PI * 1000 * t) * std::exp(-6 * t / 0.26) +
               0.45 * std::sin(2 * PI * 2400 * t) * std::exp(-9 * t / 0.26) +
               0.22 * std::sin(2 * PI * 3800 * t) * std::exp(-13 * t / 0.26);
    };
    // The test does not know the normalising factor, so it reads it off at sample 100 and then
    // applies it to every other sample.
    const double scale = s[100] / raw(100);
    EXPECT_NEAR(s[fade_start], raw(fade_start) * scale, 1e-6);
    // 229 samples into the 458-sample fade, the factor is 1 − 229/457 ≈ 0.4989.
    EXPECT_NEAR(s[fade_start + 229], raw(fade_start + 229) * scale * (1.0 - 229.0 / 457.0), 1e-6);
    // Every sample follows the formula, not just a few.
    for (std::size_t k = 0; k < fade_start; ++k) ASSERT_NEAR(s[k], raw(k) * scale, 2e-7) << k;
}

// Each output is the sum of noise[i−4] through noise[i+3], divided by 8, with indices outside the
// input counting as 0. So sm[0] sums only 1 through 4 yet still divides by 8, and sm[19] sums 16
// through 20.
TEST(Footstep, SmoothingAveragesEightWithZerosOutside) {
    std::vector<double> noise(20);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<double>(i + 1);
    const std::vector<double> sm = _smooth_noise(noise);
    ASSERT_EQ(sm.size(), 20u);
    EXPECT_DOUBLE_EQ(sm[0], (1 + 2 + 3 + 4) / 8.0);
    EXPECT_DOUBLE_EQ(sm[4], (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8) / 8.0);
    EXPECT_DOUBLE_EQ(sm[10], (7 + 8 + 9 + 10 + 11 + 12 + 13 + 14) / 8.0);
    EXPECT_DOUBLE_EQ(sm[19], (16 + 17 + 18 + 19 + 20) / 8.0);
}

TEST(Footstep, DrawsFreshNoiseAndIsNormalisedAndFadesOut) {
    // Two calls on one generator draw fresh noise each time, so the two steps differ.
    SeededRandom rng(42);
    const std::vector<float> a = _footstep_samples(rng);
    const std::vector<float> b = _footstep_samples(rng);
    ASSERT_EQ(a.size(), 3969u);
    EXPECT_NE(a, b);
    for (const auto* s : {&a, &b}) {
        float peak = 0.0f;
        for (float v : *s) peak = std::max(peak, std::abs(v));
        // Each step is normalised to a peak of exactly 1 and has faded below 1e−4 by its last
        // sample.
        EXPECT_EQ(peak, 1.0f);
        EXPECT_LT(std::abs(s->back()), 1e-4f);
    }

    // With the noise scripted to zero, only the 90 Hz thump is left.
    ScriptedRandom scripted(std::vector<double>(3969, 0.0));
    const std::vector<float> thump = _footstep_samples(scripted);
    // The script held 3969 zeros, one per sample, and every one of them was used.
    EXPECT_EQ(scripted.remaining(), 0u);
    EXPECT_EQ(scripted.draws(), 3969u);
    double peak = 0.0;
    for (std::size_t k = 0; k < 3969; ++k) {
        const double t = k * 0.09 / 3969.0;
        // With no noise left, the thump 0.6·sin(2π·90·t)·exp(−14·t/0.09) is the whole signal, so
        // its own peak over all samples is the normaliser.
        peak = std::max(peak, std::abs(0.6 * std::sin(2 * PI * 90 * t) * std::exp(-14 * t / 0.09)));
    }
    const std::size_t k = 300;
    const double t = k * 0.09 / 3969.0;
    // Sample 300 (t ≈ 0.0068 s) must equal the thump divided by that peak.
    EXPECT_NEAR(thump[k], 0.6 * std::sin(2 * PI * 90 * t) * std::exp(-14 * t / 0.09) / peak, 1e-6);
}

// Front and back differ only by this sound, so it must be plainly duller and
// deeper than the step in front, yet as long and as strong at its peak.
TEST(Footstep, AStepBehindIsTheSameStepMuffledAndLower) {
    // Share of a signal's energy in its sample-to-sample changes: high
    // frequencies (the scuff) weigh in it, the low thump hardly at all.
    auto brightness = [](const std::vector<float>& s) {
        // energy sums the squared samples and change sums the squared differences. Sharper,
        // higher-frequency content makes change large relative to energy.
        double energy = 0.0, change = 0.0;
        for (std::size_t k = 0; k < s.size(); ++k) {
            energy += double(s[k]) * s[k];
            if (k > 0) change += double(s[k] - s[k - 1]) * (s[k] - s[k - 1]);
        }
        return change / energy;
    };
    for (std::uint64_t seed : {1u, 42u, 977u}) {
        SCOPED_TRACE(seed);
        // Both generators start from one seed, so the front and behind steps get the same noise.
        SeededRandom front_rng(seed), behind_rng(seed);
        const std::vector<float> front = _footstep_samples(front_rng);
        const std::vector<float> behind = _footstep_behind_samples(behind_rng);
        ASSERT_EQ(behind.size(), front.size());
        // Equal next draws show that both variants took the same number of draws from their
        // generators.
        EXPECT_EQ(front_rng.uniform(0.0, 1.0), behind_rng.uniform(0.0, 1.0));  // as many draws
        float peak = 0.0f;
        for (float v : behind) peak = std::max(peak, std::abs(v));
        EXPECT_EQ(peak, 1.0f);
        EXPECT_LT(std::abs(behind.back()), 1e-4f);
        // At every seed, the step behind must have less than a quarter of the front step's
        // brightness.
        EXPECT_LT(brightness(behind), brightness(front) / 4.0);
    }

    // With the noise scripted to zero the thump is left: its half period,
    // between two later zero crossings (past the filters' settling), is that
    // of 72 Hz, not 90 Hz.
    ScriptedRandom scripted(std::vector<double>(3969, 0.0));
    const std::vector<float> thump = _footstep_behind_samples(scripted);
    std::vector<std::size_t> crossings;
    // A crossing is recorded wherever the sign, taken as below zero or not, changes between
    // neighbouring samples.
    for (std::size_t k = 1; k < thump.size(); ++k)
        if ((thump[k - 1] < 0.0f) != (thump[k] < 0.0f)) crossings.push_back(k);
    ASSERT_GE(crossings.size(), 3u);
    // At 72 Hz half a period is 44100/144 ≈ 306.25 samples, and the gap between crossings 1 and 2
    // must be within 3 of that. At 90 Hz it would be 245.
    EXPECT_NEAR(static_cast<double>(crossings[2] - crossings[1]), 44100.0 / (2 * 72.0), 3.0);
}

TEST(PanMono, AFootstepOfGain018PeaksAtItsPanGain) {
    SeededRandom rng(3);
    // Pan 0 at gain 0.18 puts 0.18 × 0.70710678 ≈ 0.12727922 on each side. That is each side's
    // peak, because the step itself peaks at 1.
    const StereoBuffer b = _pan_mono(_footstep_samples(rng), 0.0, 0.18);
    float left = 0.0f, right = 0.0f;
    for (std::size_t i = 0; i < b.frames(); ++i) {
        left = std::max(left, std::abs(b.left(i)));
        right = std::max(right, std::abs(b.right(i)));
    }
    EXPECT_NEAR(left, 0.18 * 0.70710678, 1e-7);
    EXPECT_EQ(left, right);
    const PlayableSound s = _to_sound(b);
    std::int16_t loudest = 0;
    // abs of an int16 promotes to int, so the result is cast back before taking the maximum.
    for (std::int16_t v : *s.samples) loudest = std::max<std::int16_t>(loudest, static_cast<std::int16_t>(std::abs(v)));
    EXPECT_EQ(loudest, 4170);  // 0.12727922 × 32767 = 4170.56, truncated
}
