// Figures for the sound engine on SDL2_mixer (dummy driver unless told
// otherwise): each play call and cue from the call until the sound is handed
// to the mixer, engine construction with all eight decodes, and the memory
// held by the decoded buffers.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "base/random_source.h"
#include "desktop/audio_sdl_mixer.h"
#include "sound/audio_dsp.h"
#include "sound/audio_engine.h"

namespace {

// Directory the engine decodes its sounds from, taken from the ECOPISTA_SOUNDS_DIR definition.
const std::filesystem::path SOUNDS = ECOPISTA_SOUNDS_DIR;
// Fixed seed 1, so every run draws the same sequence; each engine built here shares it, so
// BM_Construct's engines advance it too.
SeededRandom g_rng(1);
// SDL_mixer is process-wide: one engine at a time, shared by the play
// benchmarks and dropped while construction is measured.
std::unique_ptr<AudioEngine> g_engine;

// Builds the shared engine on first call, so after BM_Construct drops it, the next play benchmark
// rebuilds it before its timed loop.
AudioEngine& engine() {
    if (!g_engine) g_engine = std::make_unique<AudioEngine>(std::make_unique<audio_engine::SdlMixerBackend>(), SOUNDS, g_rng);
    return *g_engine;
}

void BM_Construct(benchmark::State& state) {
    // Releases the shared engine so each timed engine is the only one open.
    g_engine.reset();
    std::size_t bytes = 0;
    for (auto _ : state) {
        AudioEngine e(std::make_unique<audio_engine::SdlMixerBackend>(), SOUNDS, g_rng);
        // Only the last iteration's figure survives; the counter turns it into MiB, e.g. 2097152
        // bytes gives 2.0.
        bytes = e.buffer_bytes();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["buffer_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
// Five fixed iterations, since each one constructs a whole engine.
BENCHMARK(BM_Construct)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlayOneShot(benchmark::State& state, const char* name, double rate) {
    AudioEngine& e = engine();
    // DoNotOptimize keeps the returned value in use, so the call cannot be dropped from the loop.
    for (auto _ : state) benchmark::DoNotOptimize(e.play_one_shot(name, 0.3, 1.0, rate));
    // Buffer length divided by the rate, e.g. 1000 frames at rate 0.88 gives about 1136.
    state.counters["frames"] = static_cast<double>(e.buffer(name)->frames()) / rate;
}
BENCHMARK_CAPTURE(BM_PlayOneShot, gutter, "gutter", 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlayOneShot, strike, "strike", 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlayOneShot, pins_hit, "pins_hit", 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlayOneShot, ball_return, "ball_return", 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlayOneShot, crowd_cheer, "crowd_cheer", 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlayOneShot, ball_return_rate_0_88, "ball_return", 0.88)->Unit(benchmark::kMicrosecond);

void BM_PlayRoll(benchmark::State& state, double rate) {
    AudioEngine& e = engine();
    // The roll is restarted every iteration; stop_roll runs once after timing, so stopping is not
    // in the figure and the roll does not sound into later benchmarks.
    for (auto _ : state) e.play_roll(-0.4, 0.8, rate);
    state.counters["frames"] = static_cast<double>(e.buffer("roll")->frames()) / rate;
    e.stop_roll();
}
BENCHMARK_CAPTURE(BM_PlayRoll, rate_1, 1.0)->Unit(benchmark::kMicrosecond);
// 1.05 × 1.08 = 1.134, the rate the label names.
BENCHMARK_CAPTURE(BM_PlayRoll, rate_1_134, 1.05 * 1.08)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlayRoll, rate_0_88, 0.88)->Unit(benchmark::kMicrosecond);

// The sample work alone (resample, pan, convert), without the mixer.
void BM_RenderRoll(benchmark::State& state, double rate) {
    // The buffer is looked up once, outside the timed loop.
    const audio_engine::SharedBuffer roll = engine().buffer("roll");
    for (auto _ : state) benchmark::DoNotOptimize(audio_engine::_render(*roll, rate, -0.4, 0.8));
}
BENCHMARK_CAPTURE(BM_RenderRoll, rate_1, 1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RenderRoll, rate_0_88, 0.88)->Unit(benchmark::kMicrosecond);

void BM_StartAmbience(benchmark::State& state) {
    AudioEngine& e = engine();
    // Started on every iteration and stopped only once, after timing.
    for (auto _ : state) e.start_ambience();
    e.stop_ambience();
}
BENCHMARK(BM_StartAmbience)->Unit(benchmark::kMicrosecond);

void BM_StartMenuMusic(benchmark::State& state) {
    AudioEngine& e = engine();
    // Same pattern as ambience: the stop is left out of the figure.
    for (auto _ : state) e.start_menu_music();
    e.stop_menu_music();
}
BENCHMARK(BM_StartMenuMusic)->Unit(benchmark::kMicrosecond);

void BM_PowerTone(benchmark::State& state) {
    AudioEngine& e = engine();
    for (auto _ : state) e.play_tone(550, std::nullopt, 0.09, "sine", 0.0, 0.16);
}
BENCHMARK(BM_PowerTone)->Unit(benchmark::kMicrosecond);

void BM_TimingTick(benchmark::State& state) {
    AudioEngine& e = engine();
    for (auto _ : state) e.play_tone(620, std::nullopt, 0.05, "square", 0.5, 0.16);
}
BENCHMARK(BM_TimingTick)->Unit(benchmark::kMicrosecond);

void BM_AimTone(benchmark::State& state) {
    AudioEngine& e = engine();
    for (auto _ : state) e.play_tone(560, std::nullopt, 0.08, "triangle", 0.33, 0.18);
}
BENCHMARK(BM_AimTone)->Unit(benchmark::kMicrosecond);

void BM_GlideTone(benchmark::State& state) {
    AudioEngine& e = engine();
    for (auto _ : state) e.play_tone(220, 880.0, 0.12, "sine", 0.0, 0.2);
}
BENCHMARK(BM_GlideTone)->Unit(benchmark::kMicrosecond);

void BM_Bell(benchmark::State& state) {
    AudioEngine& e = engine();
    for (auto _ : state) e.play_bell(1000, -0.5, 0.16);
}
BENCHMARK(BM_Bell)->Unit(benchmark::kMicrosecond);

void BM_Footstep(benchmark::State& state) {
    AudioEngine& e = engine();
    for (auto _ : state) e.play_footstep(0.25);
}
BENCHMARK(BM_Footstep)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the run with status 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The shared engine is destroyed here, before Shutdown, not at static destruction after main
    // returns.
    g_engine.reset();
    benchmark::Shutdown();
    return 0;
}
