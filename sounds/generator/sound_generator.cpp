// Synthesizes the eight recordings of sounds/ and encodes them as mono MP3
// with libmp3lame. Every sound has its own fixed seed, so running it again
// writes the same files byte for byte.
//
//   sound_generator OUT_DIR
//
// Building blocks: two-pole modal resonators struck by short noise bursts
// (wooden pins, the ball, the machinery), filtered noise (the rolling ball,
// the gutter, the crowd), formant-filtered buzz (voices) and decaying
// partials (the menu tune). Loops are made seamless either by rendering onto
// a circle (the tune: notes that ring past the end sound at the start) or by
// an equal-power crossfade of the tail into the head (noise beds), so the
// last sample leads into the first like any other pair of samples.

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int SR = 44100;
constexpr double PI = std::numbers::pi;
using Signal = std::vector<double>;

std::size_t samples_for(double seconds) { return static_cast<std::size_t>(seconds * SR); }

class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(engine_); }
    double noise() { return uniform(-1.0, 1.0); }
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }

private:
    std::mt19937_64 engine_;
};

// RBJ biquad in direct form I.
class Biquad {
public:
    static Biquad lowpass(double f, double q) { return make(f, q, 0); }
    static Biquad highpass(double f, double q) { return make(f, q, 1); }
    // Band-pass with 0 dB peak gain.
    static Biquad bandpass(double f, double q) { return make(f, q, 2); }

    double operator()(double x) {
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    void set(double f, double q, int kind) { *this = make(f, q, kind, x1_, x2_, y1_, y2_); }

private:
    static Biquad make(double f, double q, int kind, double x1 = 0, double x2 = 0, double y1 = 0,
                       double y2 = 0) {
        const double w = 2.0 * PI * std::min(f, 0.45 * SR) / SR;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        Biquad b;
        double a0 = 1.0 + alpha;
        if (kind == 0) {
            b.b0_ = (1 - c) / 2;
            b.b1_ = 1 - c;
            b.b2_ = (1 - c) / 2;
        } else if (kind == 1) {
            b.b0_ = (1 + c) / 2;
            b.b1_ = -(1 + c);
            b.b2_ = (1 + c) / 2;
        } else {
            b.b0_ = alpha;
            b.b1_ = 0;
            b.b2_ = -alpha;
        }
        b.a1_ = -2 * c;
        b.a2_ = 1 - alpha;
        b.b0_ /= a0;
        b.b1_ /= a0;
        b.b2_ /= a0;
        b.a1_ /= a0;
        b.a2_ /= a0;
        b.x1_ = x1;
        b.x2_ = x2;
        b.y1_ = y1;
        b.y2_ = y2;
        return b;
    }
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

void filter(Signal& s, Biquad f) {
    for (double& v : s) v = f(v);
}

// A vibrating mode: frequency in Hz, time for the ring to fall by 60 dB, and
// relative strength.
struct Mode {
    double freq;
    double t60;
    double gain;
};

// Strikes a set of modes at `start` with a short burst of noise (the contact)
// and adds the ringing to `out`. Each mode is a two-pole resonator, so the
// ring starts with the texture of the contact, as a real knock does.
void strike(Signal& out, double start, const std::vector<Mode>& modes, double strength,
            double contact_seconds, Rng& rng) {
    const std::size_t begin = samples_for(start);
    if (begin >= out.size()) return;
    const std::size_t contact_n = std::max<std::size_t>(1, samples_for(contact_seconds));
    Signal excitation(contact_n);
    for (std::size_t i = 0; i < contact_n; ++i) {
        const double window = std::sin(PI * (i + 0.5) / contact_n);
        excitation[i] = rng.noise() * window;
    }
    for (const Mode& m : modes) {
        const double r = std::pow(10.0, -3.0 / (m.t60 * SR));
        const double w = 2.0 * PI * m.freq / SR;
        const double a1 = 2.0 * r * std::cos(w), a2 = -r * r;
        // Scaled so that the ring's level does not depend on the frequency.
        const double norm = m.gain * strength * (1.0 - r) * 4.0;
        const std::size_t length = std::min(out.size() - begin, samples_for(m.t60 * 1.2) + contact_n);
        double y1 = 0, y2 = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const double x = i < contact_n ? excitation[i] : 0.0;
            const double y = norm * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            out[begin + i] += y;
        }
    }
}

// One bowling pin of hard maple: a handful of inharmonic modes, each pin a
// little different from the next.
std::vector<Mode> pin_modes(Rng& rng) {
    const double scale = rng.uniform(0.93, 1.07);
    return {
        {520.0 * scale, 0.16, 1.0},
        {1180.0 * scale, 0.11, 0.75},
        {1930.0 * scale, 0.08, 0.55},
        {2870.0 * scale, 0.06, 0.35},
        {3950.0 * scale, 0.04, 0.2},
    };
}

// The heavy ball: a dull body thump with a little click on top.
std::vector<Mode> ball_modes() {
    return {{95.0, 0.12, 1.6}, {210.0, 0.08, 0.8}, {1350.0, 0.02, 0.15}};
}

// A pin landing on the wooden pin deck or the gutter floor.
std::vector<Mode> deck_modes(Rng& rng) {
    const double scale = rng.uniform(0.9, 1.1);
    return {{160.0 * scale, 0.09, 1.0}, {340.0 * scale, 0.06, 0.6}, {780.0 * scale, 0.04, 0.35}};
}

// Adds noise shaped by an envelope function of time and a filter chain.
void add_noise(Signal& out, double start, double end, const std::function<double(double)>& envelope,
               std::vector<Biquad> filters, double gain, Rng& rng) {
    const std::size_t begin = samples_for(start), stop = std::min(out.size(), samples_for(end));
    for (std::size_t i = begin; i < stop; ++i) {
        double v = rng.noise();
        for (Biquad& f : filters) v = f(v);
        out[i] += gain * v * envelope(static_cast<double>(i - begin) / SR);
    }
}

// Feedback comb: a tube-like hollowness with resonances at multiples of
// 1/delay.
void comb(Signal& s, double delay_seconds, double feedback) {
    const std::size_t d = std::max<std::size_t>(1, samples_for(delay_seconds));
    Signal line(d, 0.0);
    std::size_t pos = 0;
    for (double& v : s) {
        const double y = v + feedback * line[pos];
        line[pos] = y;
        pos = (pos + 1) % d;
        v = y * (1.0 - feedback);
    }
}

double smoothstep(double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Equal-power crossfade of the last `fade` seconds into the first ones:
// returns a loop of total − fade seconds whose end runs into its start.
Signal make_loop(const Signal& s, double fade) {
    const std::size_t x = samples_for(fade);
    const std::size_t l = s.size() - x;
    Signal loop(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(l));
    for (std::size_t i = 0; i < x; ++i) {
        const double a = std::sin(0.5 * PI * (i + 0.5) / x);
        const double b = std::cos(0.5 * PI * (i + 0.5) / x);
        loop[i] = a * s[i] + b * s[l + i];
    }
    return loop;
}

// Loudness is taken as the highest RMS over 400 ms windows; every sound is
// brought to the same figure and its peaks then bent under the ceiling.
constexpr double TARGET_LOUDNESS = 0.16;  // about -16 dBFS
constexpr double PEAK_CEILING = 0.89;     // about -1 dBFS, room for MP3 overshoot
constexpr double KNEE = 0.6;

double loudness(const Signal& s) {
    const std::size_t w = std::min(s.size(), samples_for(0.4));
    double sum = 0.0, best = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        sum += s[i] * s[i];
        if (i >= w) sum -= s[i - w] * s[i - w];
        if (i + 1 >= w) best = std::max(best, sum / w);
    }
    return std::sqrt(best);
}

void master(Signal& s, double loudness_scale = 1.0) {
    const double level = loudness(s);
    const double g = level > 0 ? TARGET_LOUDNESS * loudness_scale / level : 1.0;
    for (double& v : s) {
        v *= g;
        const double a = std::abs(v);
        if (a > KNEE) {
            const double room = PEAK_CEILING - KNEE;
            v = std::copysign(KNEE + room * std::tanh((a - KNEE) / room), v);
        }
    }
}

// Short linear fades so a one-shot starts and ends on silence.
void edge_fades(Signal& s, double in_seconds, double out_seconds) {
    const std::size_t in = std::min(s.size(), samples_for(in_seconds));
    const std::size_t out = std::min(s.size(), samples_for(out_seconds));
    for (std::size_t i = 0; i < in; ++i) s[i] *= static_cast<double>(i) / in;
    for (std::size_t i = 0; i < out; ++i) s[s.size() - 1 - i] *= static_cast<double>(i) / out;
}

// --- the eight sounds ----------------------------------------------------

// The ball rolling on a wooden lane: a low rumble with the faint rhythm of
// the turning ball, a little contact hiss and the boards' hollow body.
Signal roll() {
    Rng rng(1001);
    const double loop_seconds = 4.0, fade = 0.8;
    Signal s(samples_for(loop_seconds + fade), 0.0);
    Biquad lp1 = Biquad::lowpass(260, 0.7), lp2 = Biquad::lowpass(260, 0.7);
    Biquad body = Biquad::bandpass(110, 2.5), board = Biquad::bandpass(420, 4.0);
    Biquad hiss_hp = Biquad::highpass(2200, 0.7), hiss_lp = Biquad::lowpass(5000, 0.7);
    // Turning rate whose cycles fit the loop, so the rhythm joins too.
    const double turn = 20.0 / loop_seconds;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / SR;
        const double n = rng.noise();
        const double rumble = lp2(lp1(n));
        const double thrum = 1.0 + 0.18 * std::sin(2 * PI * turn * t) + 0.07 * std::sin(4 * PI * turn * t + 1.0);
        double v = 2.4 * rumble * thrum + 0.9 * body(n) * thrum + 0.25 * board(n);
        v += 0.05 * hiss_lp(hiss_hp(rng.noise()));
        s[i] = v;
    }
    Signal loop = make_loop(s, fade);
    master(loop, 0.95);
    return loop;
}

// The ball dropping into the gutter and rolling away in the hollow channel.
Signal gutter() {
    Rng rng(1002);
    Signal s(samples_for(1.9), 0.0);
    // The drop: the ball knocks the channel's edge and floor.
    strike(s, 0.03, ball_modes(), 1.2, 0.004, rng);
    strike(s, 0.03, {{230, 0.25, 0.8}, {515, 0.18, 0.5}, {980, 0.1, 0.25}}, 1.0, 0.003, rng);
    // The roll in the channel: rumble through a tube-like comb.
    Signal bed(s.size(), 0.0);
    add_noise(
        bed, 0.05, 1.9, [](double t) { return smoothstep(0.0, 0.12, t) * (1.0 - smoothstep(0.9, 1.8, t)); },
        {Biquad::lowpass(900, 0.7), Biquad::highpass(90, 0.7)}, 3.0, rng);
    comb(bed, 1.0 / 190.0, 0.82);
    Signal second(s.size(), 0.0);
    add_noise(
        second, 0.05, 1.9, [](double t) { return smoothstep(0.0, 0.15, t) * (1.0 - smoothstep(0.8, 1.8, t)); },
        {Biquad::lowpass(700, 0.7)}, 2.0, rng);
    comb(second, 1.0 / 127.0, 0.75);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] += bed[i] + 0.6 * second[i];
    // Small bumps as the ball wobbles against the channel's walls.
    for (double t : {0.42, 0.77, 1.18}) {
        strike(s, t, {{230, 0.15, 0.6}, {515, 0.1, 0.3}}, 0.35, 0.003, rng);
    }
    edge_fades(s, 0.002, 0.15);
    master(s);
    return s;
}

// The pins' crash after the ball's impact: `pins` pins struck, hitting each
// other `collisions` times and landing on the deck.
Signal pin_crash(std::uint64_t seed, int pins, int collisions, double seconds, double spread) {
    Rng rng(seed);
    Signal s(samples_for(seconds), 0.0);
    const double impact = 0.03;
    strike(s, impact, ball_modes(), 1.3, 0.005, rng);
    std::vector<std::vector<Mode>> pin_set;
    for (int p = 0; p < pins; ++p) pin_set.push_back(pin_modes(rng));
    // The first pins are hit by the ball itself, almost at once.
    strike(s, impact + 0.002, pin_set[0], 1.4, 0.0015, rng);
    for (int p = 1; p < std::min(pins, 3); ++p) {
        strike(s, impact + 0.01 + 0.012 * p, pin_set[p], 1.0, 0.0015, rng);
    }
    // Pin against pin: denser at first, thinning out.
    for (int c = 0; c < collisions; ++c) {
        const double t = impact + 0.02 + spread * std::pow(rng.uniform(0.0, 1.0), 1.8);
        const int a = rng.integer(0, pins - 1);
        const int b = rng.integer(0, pins - 1);
        const double force = rng.uniform(0.35, 0.95) * (1.0 - 0.5 * (t - impact) / spread);
        strike(s, t, pin_set[a], force, 0.0012, rng);
        if (b != a) strike(s, t + 0.0008, pin_set[b], force * 0.8, 0.0012, rng);
    }
    // Pins landing and sliding on the deck.
    for (int p = 0; p < pins; ++p) {
        const double t = impact + rng.uniform(0.15, spread + 0.35);
        strike(s, t, deck_modes(rng), rng.uniform(0.5, 0.9), 0.003, rng);
        if (rng.uniform(0.0, 1.0) < 0.5) strike(s, t + rng.uniform(0.05, 0.12), deck_modes(rng), 0.35, 0.003, rng);
    }
    const double rattle = 0.25 + 0.03 * pins;
    add_noise(
        s, impact, seconds, [spread](double t) { return std::exp(-t / (0.35 * spread + 0.1)); },
        {Biquad::bandpass(1800, 0.8)}, rattle, rng);
    // The ball thumping into the pit's cushion behind the deck.
    strike(s, impact + spread * 0.8 + 0.15, {{70, 0.15, 1.0}, {150, 0.08, 0.5}}, 0.8, 0.01, rng);
    edge_fades(s, 0.002, 0.2);
    return s;
}

Signal strike_sound() {
    Signal s = pin_crash(1003, 10, 34, 2.2, 0.7);
    master(s, 1.1);
    return s;
}

Signal pins_hit() {
    Signal s = pin_crash(1004, 4, 7, 1.5, 0.45);
    master(s, 0.95);
    return s;
}

// The pinsetter at work and the ball coming back up the return: the
// machine's clunk and motor, the rake sweeping the deck with a few pins
// knocking, the ball rumbling along the track and knocking into the waiting
// balls (within the first three seconds), then the motor running down.
Signal ball_return() {
    Rng rng(1005);
    const double seconds = 4.8;
    Signal s(samples_for(seconds), 0.0);
    const std::vector<Mode> clunk = {{180, 0.12, 1.0}, {410, 0.1, 0.6}, {760, 0.07, 0.4}, {1450, 0.05, 0.2}};
    strike(s, 0.02, clunk, 1.0, 0.004, rng);
    // Motor: a hum with harmonics and gear whine, spinning up and later down.
    double phase = 0.0, whine_phase = 0.0;
    Biquad motor_lp = Biquad::lowpass(900, 0.7);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / SR;
        const double speed = smoothstep(0.0, 0.5, t) * (1.0 - 0.35 * smoothstep(3.2, 4.6, t));
        const double level = smoothstep(0.0, 0.3, t) * (1.0 - smoothstep(3.6, 4.75, t));
        phase += 2 * PI * 48.0 * (0.6 + 0.4 * speed) / SR;
        whine_phase += 2 * PI * 430.0 * (0.6 + 0.4 * speed) / SR;
        double hum = 0.0;
        for (int h = 1; h <= 6; ++h) hum += std::sin(h * phase + h * 0.7) / h;
        const double rumble = motor_lp(rng.noise());
        s[i] += level * (0.22 * hum + 0.05 * std::sin(whine_phase) + 0.35 * rumble);
    }
    // The rake sweeping the deck, with pins knocked along.
    add_noise(
        s, 0.35, 1.25, [](double t) { return std::sin(PI * std::clamp(t / 0.9, 0.0, 1.0)); },
        {Biquad::bandpass(1300, 0.9)}, 0.35, rng);
    for (double t : {0.45, 0.58, 0.66, 0.83, 0.97, 1.1}) {
        strike(s, t, pin_modes(rng), rng.uniform(0.25, 0.55), 0.0015, rng);
    }
    strike(s, 1.25, clunk, 0.7, 0.004, rng);
    // The ball along the return track: a hollow rumble coming closer.
    Signal track(s.size(), 0.0);
    add_noise(
        track, 1.3, 2.25, [](double t) { return smoothstep(0.0, 0.7, t) * (1.0 - smoothstep(0.85, 0.95, t)); },
        {Biquad::lowpass(450, 0.7), Biquad::highpass(60, 0.7)}, 3.2, rng);
    comb(track, 1.0 / 160.0, 0.7);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] += track[i];
    // It pops up and knocks into the balls waiting on the rack.
    const std::vector<Mode> knock = {{240, 0.1, 0.8}, {1150, 0.08, 0.6}, {2600, 0.05, 0.4}};
    strike(s, 2.25, knock, 1.4, 0.002, rng);
    strike(s, 2.25, ball_modes(), 0.9, 0.004, rng);
    strike(s, 2.47, knock, 0.6, 0.002, rng);
    strike(s, 4.3, clunk, 0.5, 0.004, rng);
    edge_fades(s, 0.002, 0.3);
    master(s);
    return s;
}

// A sawtooth voice with a pitch contour, shaped by three formants.
void add_voice(Signal& out, double start, double length, double f0, double rise, double f1, double f2,
               double gain, Rng& rng) {
    const std::size_t begin = samples_for(start);
    const std::size_t n = std::min(out.size() - std::min(out.size(), begin), samples_for(length));
    Biquad a = Biquad::bandpass(f1, 5.0), b = Biquad::bandpass(f2, 8.0), c = Biquad::bandpass(2700, 9.0);
    const double vibrato_rate = rng.uniform(4.5, 6.5);
    double phase = rng.uniform(0.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double u = static_cast<double>(i) / n;
        const double t = static_cast<double>(i) / SR;
        // Up quickly, a held shout, falling away at the end.
        const double contour = 1.0 + rise * std::sin(PI * std::min(1.0, u * 1.6)) - 0.15 * u;
        const double f = f0 * contour * (1.0 + 0.015 * std::sin(2 * PI * vibrato_rate * t));
        phase += f / SR;
        phase -= std::floor(phase);
        const double saw = 2.0 * phase - 1.0 + 0.15 * rng.noise();
        const double env = smoothstep(0.0, 0.06, u) * (1.0 - smoothstep(0.6, 1.0, u));
        out[begin + i] += gain * env * (1.2 * a(saw) + 0.9 * b(saw) + 0.4 * c(saw));
    }
}

// Companions cheering: a few shouting voices, clapping and a swell of noise.
Signal crowd_cheer() {
    Rng rng(1006);
    const double seconds = 2.6;
    Signal s(samples_for(seconds), 0.0);
    struct Vowel {
        double f1, f2;
    };
    const Vowel vowels[] = {{700, 1200}, {500, 1900}, {400, 2100}, {650, 1100}};
    for (int v = 0; v < 7; ++v) {
        const bool high = v % 2 == 1;
        const double f0 = high ? rng.uniform(230, 320) : rng.uniform(120, 175);
        const Vowel& vowel = vowels[v % 4];
        add_voice(s, rng.uniform(0.0, 0.35), rng.uniform(0.8, 1.6), f0, rng.uniform(0.25, 0.5), vowel.f1,
                  vowel.f2, rng.uniform(0.6, 1.0), rng);
    }
    // Clapping: a few people, each at their own pace.
    for (int person = 0; person < 5; ++person) {
        double t = rng.uniform(0.08, 0.3);
        const double period = rng.uniform(0.19, 0.27);
        const double pitch = rng.uniform(900, 1800);
        while (t < seconds - 0.25) {
            const double fade = 1.0 - smoothstep(1.4, seconds - 0.2, t);
            std::vector<Biquad> chain = {Biquad::bandpass(pitch, 1.2)};
            add_noise(
                s, t, t + 0.03, [](double u) { return std::exp(-u / 0.006); }, chain,
                2.2 * fade * rng.uniform(0.7, 1.0), rng);
            t += period * rng.uniform(0.92, 1.08);
        }
    }
    add_noise(
        s, 0.0, seconds,
        [seconds](double t) { return smoothstep(0.0, 0.2, t) * (1.0 - smoothstep(1.2, seconds, t)); },
        {Biquad::bandpass(900, 0.6)}, 0.25, rng);
    edge_fades(s, 0.01, 0.25);
    master(s);
    return s;
}

// The murmur of a bowling alley: many people talking at once, far off, a
// ventilation hum, and the distant crash of pins on other lanes.
Signal alley_ambience() {
    Rng rng(1007);
    const double loop_seconds = 6.0, fade = 1.5;
    const double seconds = loop_seconds + fade;
    Signal s(samples_for(seconds), 0.0);
    // Talkers: buzz through moving formants, gated into syllables.
    for (int talker = 0; talker < 9; ++talker) {
        const double f0 = talker % 3 == 0 ? rng.uniform(190, 250) : rng.uniform(100, 150);
        Biquad a = Biquad::bandpass(500, 4.0), b = Biquad::bandpass(1500, 6.0);
        double phase = rng.uniform(0.0, 1.0);
        double syllable_t = 0.0, syllable_len = rng.uniform(0.12, 0.25), gate = 0.0, target = 1.0;
        double f1 = 500, f2 = 1500, f1_target = 500, f2_target = 1500;
        const double level = rng.uniform(0.5, 1.0);
        for (std::size_t i = 0; i < s.size(); ++i) {
            syllable_t += 1.0 / SR;
            if (syllable_t >= syllable_len) {
                syllable_t = 0.0;
                syllable_len = rng.uniform(0.1, 0.28);
                // Now and then a pause between phrases.
                target = rng.uniform(0.0, 1.0) < 0.2 ? 0.0 : rng.uniform(0.5, 1.0);
                f1_target = rng.uniform(300, 800);
                f2_target = rng.uniform(900, 2300);
            }
            gate += (target - gate) * (1.0 / (0.03 * SR));
            f1 += (f1_target - f1) * (1.0 / (0.05 * SR));
            f2 += (f2_target - f2) * (1.0 / (0.05 * SR));
            if (i % 64 == 0) {
                a.set(f1, 4.0, 2);
                b.set(f2, 6.0, 2);
            }
            phase += f0 * (1.0 + 0.08 * std::sin(2 * PI * 0.7 * i / SR + talker)) / SR;
            phase -= std::floor(phase);
            const double src = (2.0 * phase - 1.0) * 0.7 + 0.3 * rng.noise();
            s[i] += level * gate * (a(src) + 0.6 * b(src));
        }
    }
    // Far away: soften the talk.
    filter(s, Biquad::lowpass(2200, 0.7));
    // Ventilation.
    add_noise(
        s, 0.0, seconds, [](double) { return 1.0; }, {Biquad::lowpass(140, 0.7)}, 0.6, rng);
    // Pins falling on other lanes, muffled by distance.
    Signal far(s.size(), 0.0);
    for (double t : {1.3, 4.4}) {
        strike(far, t, ball_modes(), 0.6, 0.005, rng);
        for (int c = 0; c < 14; ++c) {
            strike(far, t + 0.01 + 0.5 * std::pow(rng.uniform(0.0, 1.0), 1.8), pin_modes(rng),
                   rng.uniform(0.2, 0.6), 0.0012, rng);
        }
    }
    filter(far, Biquad::lowpass(1500, 0.7));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] += 0.35 * far[i];
    Signal loop = make_loop(s, fade);
    master(loop, 0.9);
    return loop;
}

// A short friendly tune in C major, 120 beats a minute, four bars of
// C, A minor, F and G, on a soft marimba with bass and a light shaker.
// Rendered onto a circle of exactly four bars: whatever rings past the end
// sounds at the start, so the loop has no seam.
Signal menu_music() {
    Rng rng(1008);
    const double beat = 0.5;
    const std::size_t n = samples_for(16 * beat);
    Signal s(n, 0.0);
    auto midi = [](double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); };
    auto add_note = [&](double start_beat, double note, double gain, double decay, bool bass) {
        const double f = midi(note);
        const std::size_t begin = samples_for(start_beat * beat);
        const std::size_t length = samples_for(decay * 6.0);
        for (std::size_t i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / SR;
            const double attack = std::min(1.0, t / 0.004);
            double v = std::sin(2 * PI * f * t) * std::exp(-t / decay);
            if (bass) {
                v += 0.3 * std::sin(4 * PI * f * t) * std::exp(-t / (decay * 0.5));
            } else {
                // Marimba bars ring a fourth-harmonic overtone that dies fast.
                v += 0.22 * std::sin(2 * PI * 3.93 * f * t) * std::exp(-t / 0.06);
                v += 0.08 * std::sin(2 * PI * 9.2 * f * t) * std::exp(-t / 0.02);
            }
            s[(begin + i) % n] += gain * attack * v;
        }
    };
    struct Note {
        double beat, note;
    };
    const Note melody[] = {{0, 76},  {1, 79},    {2, 84},  {3.5, 83}, {4, 81},  {5, 76},    {6, 72},
                           {7, 74},  {8, 77},    {9, 81},  {10, 84},  {11, 81}, {12, 79},   {13.5, 77},
                           {14, 74}, {15, 71}};
    for (const Note& m : melody) add_note(m.beat, m.note, 0.5, 0.32, false);
    const double chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    const int arp[8] = {0, 1, 2, 1, 0, 1, 2, 1};
    for (int bar = 0; bar < 4; ++bar) {
        for (int e = 0; e < 8; ++e) {
            add_note(bar * 4 + e * 0.5, chords[bar][arp[e]], 0.18, 0.22, false);
        }
        const double root = chords[bar][0] - 24.0;
        add_note(bar * 4, root, 0.55, 0.45, true);
        add_note(bar * 4 + 2, root + 7.0, 0.45, 0.45, true);
        add_note(bar * 4 + 3.5, root, 0.3, 0.3, true);
    }
    // Shaker on the off-beats.
    for (int e = 0; e < 32; ++e) {
        if (e % 2 == 0) continue;
        Biquad hp = Biquad::highpass(6000, 0.7);
        const std::size_t begin = samples_for(e * beat * 0.5);
        const std::size_t length = samples_for(0.06);
        for (std::size_t i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / SR;
            s[(begin + i) % n] += 0.06 * hp(rng.noise()) * std::exp(-t / 0.015);
        }
    }
    master(s, 0.9);
    return s;
}

// --- encoding --------------------------------------------------------------

bool write_mp3(const std::filesystem::path& path, const Signal& s, int kbps) {
    lame_global_flags* lame = lame_init();
    if (lame == nullptr) return false;
    lame_set_in_samplerate(lame, SR);
    lame_set_out_samplerate(lame, SR);
    lame_set_num_channels(lame, 1);
    lame_set_mode(lame, MONO);
    lame_set_brate(lame, kbps);
    lame_set_quality(lame, 2);
    // The Info tag carries the encoder delay and padding, which lets the
    // decoder return exactly the samples encoded: loops keep their length.
    lame_set_bWriteVbrTag(lame, 1);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return false;
    }
    std::vector<short> pcm(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        pcm[i] = static_cast<short>(std::lround(std::clamp(s[i], -1.0, 1.0) * 32767.0));
    }
    std::vector<unsigned char> mp3(pcm.size() * 5 / 4 + 7200);
    FILE* file = std::fopen(path.string().c_str(), "w+b");
    if (file == nullptr) {
        lame_close(lame);
        return false;
    }
    int bytes = lame_encode_buffer(lame, pcm.data(), nullptr, static_cast<int>(pcm.size()), mp3.data(),
                                   static_cast<int>(mp3.size()));
    bool ok = bytes >= 0 && std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), file) ==
                                static_cast<std::size_t>(bytes);
    bytes = lame_encode_flush(lame, mp3.data(), static_cast<int>(mp3.size()));
    ok = ok && bytes >= 0 &&
         std::fwrite(mp3.data(), 1, static_cast<std::size_t>(bytes), file) == static_cast<std::size_t>(bytes);
    if (ok) lame_mp3_tags_fid(lame, file);
    ok = std::fclose(file) == 0 && ok;
    lame_close(lame);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out_dir = argv[1];
    std::filesystem::create_directories(out_dir);
    struct Job {
        const char* file;
        std::function<Signal()> make;
        int kbps;
    };
    const Job jobs[] = {
        {"roll.mp3", roll, 64},
        {"gutter.mp3", gutter, 64},
        {"strike.mp3", strike_sound, 64},
        {"pins_hit.mp3", pins_hit, 64},
        {"ball_return.mp3", ball_return, 64},
        {"crowd_cheer.mp3", crowd_cheer, 64},
        {"alley_ambience.mp3", alley_ambience, 64},
        {"menu_music.mp3", menu_music, 80},
    };
    int failures = 0;
    for (const Job& job : jobs) {
        const Signal s = job.make();
        double peak = 0.0;
        for (double v : s) peak = std::max(peak, std::abs(v));
        const bool ok = write_mp3(out_dir / job.file, s, job.kbps);
        std::printf("%-20s %6.3f s  peak %.3f  loudness %.3f  %s\n", job.file,
                    static_cast<double>(s.size()) / SR, peak, loudness(s), ok ? "ok" : "FAILED");
        if (!ok) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
