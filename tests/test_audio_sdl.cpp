// The engine on the real SDL2_mixer: the shipped recordings through the
// engine's own decode path, loading failures, and (on SDL's disk driver)
// what the mixer actually outputs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/random_source.h"
#include "desktop/audio_sdl_mixer.h"
#include "desktop/sdl_mixer_module.h"
#include "sound/audio_engine.h"
#include "support/constant_wav.h"

using namespace audio_engine;

namespace {

const std::filesystem::path SOUNDS = ECOPISTA_SOUNDS_DIR;

// Sets an environment variable for the life of a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::filesystem::path scratch_dir(const std::string& tag) {
    auto dir = std::filesystem::temp_directory_path() /
               ("ecopista_audio_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Loudness as the highest RMS over 400 ms windows of the left side.
double loudness(const StereoBuffer& b) {
    const std::size_t w = std::min<std::size_t>(b.frames(), 17640);
    double sum = 0.0, best = 0.0;
    for (std::size_t i = 0; i < b.frames(); ++i) {
        sum += double(b.left(i)) * b.left(i);
        if (i >= w) sum -= double(b.left(i - w)) * b.left(i - w);
        if (i + 1 >= w) best = std::max(best, sum / w);
    }
    return std::sqrt(best);
}

double rms(const StereoBuffer& b, std::size_t from, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i) sum += double(b.left(i)) * b.left(i);
    return std::sqrt(sum / count);
}

// Polls a condition on real time (the audio thread runs on its own clock);
// fails after a generous limit rather than hanging.
bool wait_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SdlEngineTest : public ::testing::Test {
protected:
    ScopedEnv driver_{"SDL_AUDIODRIVER", "dummy"};
    SeededRandom rng_{5};
};

}  // namespace

TEST_F(SdlEngineTest, ShippedRecordingsDecodeToFittingLengthsAndLevels) {
    struct Expect {
        std::string_view name;
        double min_seconds, max_seconds;
        int loop;  // 0 one-shot, 1 steady bed, 2 tune (its downbeat may start louder)
    };
    const Expect expected[] = {
        {"roll", 3.0, 8.0, 1},      {"gutter", 0.8, 3.0, 0},      {"strike", 1.0, 3.0, 0},
        {"pins_hit", 0.6, 3.0, 0},  {"ball_return", 3.0, 3.0, 0}, {"crowd_cheer", 1.0, 3.5, 0},
        {"alley_ambience", 4.0, 8.0, 1}, {"menu_music", 4.0, 10.0, 2},
    };
    AudioEngine engine(std::make_unique<SdlMixerBackend>(), SOUNDS, rng_);
    std::vector<double> levels;
    for (const Expect& e : expected) {
        SCOPED_TRACE(std::string(e.name));
        const SharedBuffer b = engine.buffer(e.name);
        ASSERT_TRUE(b);
        const double seconds = static_cast<double>(b->frames()) / SAMPLE_RATE;
        EXPECT_GE(seconds, e.min_seconds);
        EXPECT_LE(seconds, e.max_seconds);
        float peak = 0.0f;
        for (float v : b->samples) peak = std::max(peak, std::abs(v));
        EXPECT_LT(peak, 0.98f) << "clips";
        const double level = loudness(*b);
        EXPECT_GT(level, 0.05) << "nearly silent";
        levels.push_back(level);
        if (e.loop != 0) {
            // The join from the last frame to the first is no bigger a step
            // than the sound's own steps; a bed's level does not jump there.
            std::vector<float> steps;
            for (std::size_t i = 1; i < b->frames(); ++i) steps.push_back(std::abs(b->left(i) - b->left(i - 1)));
            std::sort(steps.begin(), steps.end());
            const float p999 = steps[steps.size() * 999 / 1000];
            EXPECT_LE(std::abs(b->left(0) - b->left(b->frames() - 1)), p999);
        }
        if (e.loop == 1) {
            const std::size_t tail = 2205;
            const double ratio = rms(*b, 0, tail) / rms(*b, b->frames() - tail, tail);
            EXPECT_GT(ratio, 0.5);
            EXPECT_LT(ratio, 2.0);
        }
    }
    // The long one-shot arrives trimmed to 3 s and faded to silence.
    EXPECT_EQ(engine.buffer("ball_return")->frames(), 132300u);
    EXPECT_EQ(engine.buffer("ball_return")->left(132299), 0.0f);
    // Comparable loudness across the eight: within 6 dB of each other.
    const auto [lo, hi] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_LT(*hi / *lo, 2.0);
}

TEST_F(SdlEngineTest, RealMixerTakesOverTheEarliestOneShotChannel) {
    AudioEngine engine(std::make_unique<SdlMixerBackend>(), SOUNDS, rng_);
    engine.start_ambience();
    engine.play_roll(0.3, 0.8, 1.05);
    engine.start_menu_music();
    for (int expected = 3; expected < 24; ++expected) {
        EXPECT_EQ(engine.play_one_shot("strike", 0.0, 1.0, 0.5), expected);
    }
    EXPECT_EQ(engine.play_one_shot("gutter"), 3);
    engine.play_tone(620, std::nullopt, 0.05, "square", 0.4, 0.16);
    engine.play_bell(1000, -0.6);
    engine.play_footstep(0.2);
    EXPECT_TRUE(engine.toggle_mute());
    EXPECT_EQ(engine.play_one_shot("strike"), std::nullopt);
    EXPECT_FALSE(engine.toggle_mute());
    EXPECT_EQ(engine.play_one_shot("strike"), 3);
}

TEST_F(SdlEngineTest, MissingOrBrokenFileIsNamedInTheError) {
    const std::filesystem::path dir = scratch_dir("broken");
    try {
        AudioEngine engine(std::make_unique<SdlMixerBackend>(), dir, rng_);
        ADD_FAILURE() << "an empty folder was accepted";
    } catch (const AudioEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("Falta el archivo de sonido roll.mp3"), std::string::npos) << e.what();
    }
    for (const SoundFile& f : SOUND_FILES) std::filesystem::copy_file(SOUNDS / f.file, dir / f.file);
    std::ofstream(dir / "crowd_cheer.mp3", std::ios::trunc) << "not an mp3 at all";
    try {
        AudioEngine engine(std::make_unique<SdlMixerBackend>(), dir, rng_);
        ADD_FAILURE() << "a broken file was accepted";
    } catch (const AudioEngineError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("crowd_cheer.mp3"), std::string::npos) << what;
        EXPECT_NE(what.find("dañado"), std::string::npos) << what;
    }
    // The failed attempts left the audio subsystem usable.
    std::filesystem::copy_file(SOUNDS / "crowd_cheer.mp3", dir / "crowd_cheer.mp3",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_NO_THROW(AudioEngine(std::make_unique<SdlMixerBackend>(), dir, rng_));
    std::filesystem::remove_all(dir);
}

TEST_F(SdlEngineTest, NoAudioOutputIsASpanishError) {
    ScopedEnv driver("SDL_AUDIODRIVER", "no_such_driver");
    try {
        AudioEngine engine(std::make_unique<SdlMixerBackend>(), SOUNDS, rng_);
        ADD_FAILURE() << "opened a driver that does not exist";
    } catch (const AudioEngineError& e) {
        EXPECT_STREQ(e.what(), "No se pudo abrir ninguna salida de sonido.");
    }
}

// SDL's disk driver writes the mixed output to a file: interleaved signed
// 16-bit stereo at 44100 Hz. Without its delay it mixes as fast as it can.
// Set for the life of the object; an engine made meanwhile writes to `raw`.
namespace {

class DiskDriver {
public:
    explicit DiskDriver(const std::filesystem::path& raw)
        : raw_(raw), file_("SDL_DISKAUDIOFILE", raw.string()) {}
    // Bytes of output written so far.
    std::uintmax_t written() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(raw_, ec);
        return ec ? std::uintmax_t{0} : size;
    }
    // Every sample written, once the engine is gone.
    static std::vector<std::int16_t> samples(const std::filesystem::path& raw) {
        std::ifstream in(raw, std::ios::binary);
        std::vector<std::int16_t> out(std::filesystem::file_size(raw) / 2);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
        return out;
    }

private:
    std::filesystem::path raw_;
    ScopedEnv driver_{"SDL_AUDIODRIVER", "disk"};
    ScopedEnv file_;
    ScopedEnv delay_{"SDL_DISKAUDIODELAY", "0"};
};

}  // namespace

TEST(SdlDiskOutput, FullLeftStaysLeftAndMuteSilencesEveryRecording) {
    const std::filesystem::path dir = scratch_dir("disk");
    const std::filesystem::path raw = dir / "output.raw";
    SeededRandom rng(9);
    std::uintmax_t pan_end = 0, loud_start = 0, mute_at = 0;
    {
        DiskDriver disk(raw);
        AudioEngine engine(std::make_unique<SdlMixerBackend>(), SOUNDS, rng);
        auto written = [&disk] { return disk.written(); };
        const std::uintmax_t one_shot_bytes = engine.buffer("pins_hit")->frames() * 4;
        ASSERT_TRUE(engine.play_one_shot("pins_hit", -1.0, 1.0));
        const std::uintmax_t start = written();
        ASSERT_TRUE(wait_until([&] { return written() > start + 2 * one_shot_bytes; }));
        pan_end = written();

        engine.start_ambience();
        engine.start_menu_music();
        engine.play_roll(0.5);
        engine.play_one_shot("strike", 1.0);
        loud_start = written();
        ASSERT_TRUE(wait_until([&] { return written() > loud_start + 200000; }));
        engine.toggle_mute();
        mute_at = written();
        // Loops started while muted run at volume 0; recordings are skipped.
        engine.start_ambience();
        engine.start_menu_music();
        engine.play_roll();
        engine.play_one_shot("strike", 0.5);
        ASSERT_TRUE(wait_until([&] { return written() > mute_at + 600000; }));
    }
    const std::vector<std::int16_t> out = DiskDriver::samples(raw);
    ASSERT_GT(out.size(), mute_at / 2);

    // Up to the ambience: only the full-left one-shot played.
    int left_nonzero = 0;
    for (std::size_t i = 0; i + 1 < pan_end / 2; i += 2) {
        ASSERT_EQ(out[i + 1], 0) << "right sample at frame " << i / 2;
        left_nonzero += out[i] != 0;
    }
    EXPECT_GT(left_nonzero, 10000);

    // Between the loops' start and the mute: sound on both sides.
    int right_nonzero = 0;
    for (std::size_t i = loud_start / 2 + 8192; i + 1 < mute_at / 2; i += 2) right_nonzero += out[i + 1] != 0;
    EXPECT_GT(right_nonzero, 1000);

    // After the mute (past the stdio buffer and the device buffer in flight
    // when it was called) every sample is 0, though loops were restarted and
    // a one-shot asked for.
    const std::size_t silent_from = mute_at / 2 + 16384;
    ASSERT_LT(silent_from, out.size());
    for (std::size_t i = silent_from; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "sample " << i;
    std::filesystem::remove_all(dir);
}

// The music group's volume and the ducking under speech act on what the mixer
// outputs: a constant menu music halves with the volume, falls to the duck
// level in a fade of DUCK_DOWN_SECONDS and climbs back in DUCK_UP_SECONDS.
TEST(SdlDiskOutput, MusicVolumeAndDuckingChangeTheMixedOutputWithFades) {
    const std::filesystem::path dir = scratch_dir("duck");
    const std::filesystem::path sounds = dir / "sounds";
    std::filesystem::create_directories(sounds);
    for (const SoundFile& f : SOUND_FILES) write_constant_wav(sounds / f.file, 16000);
    const std::filesystem::path raw = dir / "output.raw";
    SeededRandom rng(3);
    std::vector<std::size_t> marks;  // frame of the output at each change
    {
        DiskDriver disk(raw);
        AudioEngine engine(std::make_unique<SdlMixerBackend>(), sounds, rng);
        auto written_frames = [&disk] { return static_cast<std::size_t>(disk.written() / 4); };
        // Each step runs 2 s of output: past the fades and the buffers in flight.
        auto mark_and_run = [&] {
            marks.push_back(written_frames());
            ASSERT_TRUE(wait_until([&] { return written_frames() > marks.back() + 2 * SAMPLE_RATE; }));
        };
        engine.start_menu_music();
        mark_and_run();
        engine.set_group_volume(SoundGroup::music, 0.5);
        mark_and_run();
        engine.duck_music(true);
        engine.set_group_volume(SoundGroup::effects, 0.1);  // other groups leave the music alone
        engine.set_group_volume(SoundGroup::cues, 0.1);
        mark_and_run();
        engine.duck_music(false);
        mark_and_run();
        marks.push_back(written_frames());
    }
    const std::vector<std::int16_t> out = DiskDriver::samples(raw);
    ASSERT_GE(out.size() / 2, marks.back());
    auto left = [&out](std::size_t frame) { return static_cast<int>(out[2 * frame]); };
    const std::size_t settle = 8192;  // frames in flight when a change is made

    // Between two changes, once settled, the output stands at one level.
    auto plateau = [&](std::size_t from, std::size_t to) {
        const int level = left(to - 1);
        for (std::size_t i = from; i < to; ++i) {
            if (left(i) != level || out[2 * i + 1] != level) {
                ADD_FAILURE() << "frame " << i << ": " << left(i) << " beside " << level;
                break;
            }
        }
        return level;
    };
    const int full = plateau(marks[0] + settle, marks[1]);
    const int half = plateau(marks[1] + settle, marks[2]);
    const auto down_frames = static_cast<std::size_t>(AudioEngine::DUCK_DOWN_SECONDS * SAMPLE_RATE);
    const auto up_frames = static_cast<std::size_t>(AudioEngine::DUCK_UP_SECONDS * SAMPLE_RATE);
    const int ducked = plateau(marks[2] + down_frames + settle, marks[3]);
    const int back = plateau(marks[3] + up_frames + settle, marks[4]);
    EXPECT_NEAR(full, 0.25 * 16000, 2);  // the menu music's designed level
    EXPECT_NEAR(half, full * 0.5, 1);
    EXPECT_NEAR(ducked, half * SPEECH_DUCK_LEVEL, 1);
    EXPECT_EQ(back, half);

    // The fades: one way through the levels in between, for their length.
    auto fade_frames = [&](std::size_t from, std::size_t to, bool falling) {
        std::size_t between = 0;
        int previous = left(from);
        for (std::size_t i = from; i < to; ++i) {
            if (left(i) > ducked && left(i) < half) ++between;
            if (falling ? left(i) > previous : left(i) < previous) {
                ADD_FAILURE() << "the fade turns back at frame " << i;
                break;
            }
            previous = left(i);
        }
        return static_cast<double>(between);
    };
    EXPECT_NEAR(fade_frames(marks[2], marks[3], true), down_frames, 0.05 * down_frames);
    EXPECT_NEAR(fade_frames(marks[3], marks[4], false), up_frames, 0.05 * up_frames);
    std::filesystem::remove_all(dir);
}

// The game loads the backend from the module built beside it: the file name,
// the entry point and its export must agree, and the module's own copy of
// SDL2_mixer must play the shipped recordings.
TEST_F(SdlEngineTest, ModuleBesideTheGameOpensAWorkingEngine) {
    const std::filesystem::path game_dir = ECOPISTA_SDL_MIXER_MODULE_DIR;
    ASSERT_EQ(sdl_mixer_module_path(game_dir), game_dir / SDL_MIXER_MODULE_FILE);
    AudioEngine engine(open_sdl_mixer_module(game_dir), SOUNDS, rng_);
    const SharedBuffer strike = engine.buffer("strike");
    ASSERT_NE(strike, nullptr);
    EXPECT_GT(strike->frames(), 0u);
}

// Without a module the game must say why there is no sound, in Spanish; a
// system install finds it under its prefix's lib/games/ecopista.
TEST_F(SdlEngineTest, MissingModuleIsAnAudioErrorAndTheSystemPlaceIsUnderThePrefix) {
    const auto dir = scratch_dir("module");
    std::filesystem::create_directories(dir / "games");
    EXPECT_EQ(sdl_mixer_module_path(dir / "games"), dir / "lib" / "games" / "ecopista" / SDL_MIXER_MODULE_FILE);
    try {
        open_sdl_mixer_module(dir / "games");
        ADD_FAILURE() << "a game without its module opened an output";
    } catch (const AudioEngineError& error) {
        EXPECT_STREQ(error.what(), "No se pudo abrir ninguna salida de sonido.");
    }
    // A file of that name that is no module is refused the same way.
    std::ofstream(dir / "games" / SDL_MIXER_MODULE_FILE) << "not a module";
    EXPECT_THROW(open_sdl_mixer_module(dir / "games"), AudioEngineError);
    std::filesystem::remove_all(dir);
}
