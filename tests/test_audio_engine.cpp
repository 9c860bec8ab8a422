// AudioEngine's channel rules, loops, mute and loading, on a fake mixer that
// records what each channel plays.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/random_source.h"
#include "sound/audio_engine.h"

using namespace audio_engine;

namespace {

// One mixer channel as the fake sees it: whether a sound is on, whether it loops, the sound handed
// over, the last left and right volume, and how many plays and stops reached it.
struct FakeChannel {
    bool playing = false;
    bool loop = false;
    PlayableSound sound;
    // play resets these to 1, so any other value can only come from a volume call made after the
    // play.
    double left = 1.0, right = 1.0;
    double ramp_seconds = 0.0;  // of the last volume change
    int plays = 0;
    int stops = 0;
};

// What the fake mixer saw; shared with the test since the engine owns the
// mixer itself.
struct MixerLog {
    // One slot per mixer channel, indexed by the channel number the engine passes.
    std::array<FakeChannel, MixerBackend::CHANNEL_COUNT> channels;
    // An entry replaces the default decode of that file, and an entry of std::nullopt makes
    // decoding that file fail.
    std::map<std::string, std::optional<DecodedSound>> files;  // by file name
    std::vector<std::string> decoded;
    std::vector<std::string> events;  // "play 0", "stop 1", "stop_all", "volume 2"
    int stop_all_calls = 0;

    // Marks a channel's sound as ended without a stop call, as a sound running out would.
    void finish(int channel) { channels[channel].playing = false; }
};

// Every call writes to the shared log instead of playing audio, so the test can read the engine's
// requests even though the engine owns the mixer.
class FakeMixer final : public MixerBackend {
public:
    explicit FakeMixer(std::shared_ptr<MixerLog> log) : log_(std::move(log)) {}

    // Files are matched by name only. A file without an entry decodes as 4410 stereo frames of
    // 8192.
    std::optional<DecodedSound> decode(const std::filesystem::path& file) override {
        const std::string name = file.filename().string();
        log_->decoded.push_back(name);
        const auto it = log_->files.find(name);
        if (it != log_->files.end()) return it->second;
        return DecodedSound{std::vector<std::int16_t>(2 * 4410, 8192), 2};
    }
    bool playing(int channel) const override { return log_->channels[channel].playing; }
    // Each play replaces the channel's sound, counts a play and logs "play N".
    void play(int channel, PlayableSound sound, bool loop) override {
        FakeChannel& c = log_->channels[channel];
        c.playing = true;
        c.loop = loop;
        c.sound = std::move(sound);
        c.left = c.right = 1.0;
        ++c.plays;
        log_->events.push_back("play " + std::to_string(channel));
    }
    void stop(int channel) override {
        FakeChannel& c = log_->channels[channel];
        c.playing = false;
        ++c.stops;
        log_->events.push_back("stop " + std::to_string(channel));
    }
    void stop_all() override {
        for (FakeChannel& c : log_->channels) c.playing = false;
        ++log_->stop_all_calls;
        log_->events.push_back("stop_all");
    }
    // A plain volume change is logged as a ramp of 0 seconds, so ramp_seconds tells an instant
    // change from a fade.
    void set_volume(int channel, double left, double right) override { ramp_volume(channel, left, right, 0.0); }
    void ramp_volume(int channel, double left, double right, double seconds) override {
        log_->channels[channel].left = left;
        log_->channels[channel].right = right;
        log_->channels[channel].ramp_seconds = seconds;
        log_->events.push_back("volume " + std::to_string(channel));
    }

private:
    std::shared_ptr<MixerLog> log_;
};

// Makes frames × channels copies of one value, interleaved when channels is 2.
DecodedSound constant_sound(std::size_t frames, std::int16_t value, int channels = 2) {
    return DecodedSound{std::vector<std::int16_t>(frames * channels, value), channels};
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own temporary directory, named with the process id and the test name,
        // so separate runs do not share files.
        dir_ = std::filesystem::temp_directory_path() /
               ("ecopista_audio_engine_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // A placeholder for each table entry lets the engine find every file. What a file decodes
        // to comes from log_->files, not from its content.
        for (const SoundFile& f : SOUND_FILES) std::ofstream(dir_ / f.file) << "fake";
        log_ = std::make_shared<MixerLog>();
    }
    void TearDown() override {
        // The engine is destroyed before its directory is removed.
        engine_.reset();
        std::filesystem::remove_all(dir_);
    }

    AudioEngine& make() {
        // Replaces any earlier engine. The new one shares log_ through its mixer and draws from
        // rng_.
        engine_ = std::make_unique<AudioEngine>(std::make_unique<FakeMixer>(log_), dir_, rng_);
        return *engine_;
    }
    FakeChannel& channel(int c) { return log_->channels[c]; }
    const std::vector<std::int16_t>& samples(int c) { return *log_->channels[c].sound.samples; }

    std::filesystem::path dir_;
    std::shared_ptr<MixerLog> log_;
    // A fixed seed keeps footstep noise the same on every run.
    SeededRandom rng_{11};
    std::unique_ptr<AudioEngine> engine_;
};

}  // namespace

TEST_F(EngineTest, DecodesEveryFileInTableOrder) {
    log_->files["gutter.mp3"] = constant_sound(100, 16384, 1);
    AudioEngine& e = make();
    std::vector<std::string> expected;
    for (const SoundFile& f : SOUND_FILES) expected.emplace_back(f.file);
    // Building the engine decodes each file once, in SOUND_FILES order.
    EXPECT_EQ(log_->decoded, expected);
    const SharedBuffer gutter = e.buffer("gutter");
    ASSERT_TRUE(gutter);
    ASSERT_EQ(gutter->frames(), 100u);
    // Mono 16384 becomes 16384/32768 = 0.5 on both sides.
    EXPECT_EQ(gutter->left(50), 0.5f);
    EXPECT_EQ(gutter->right(50), 0.5f);
    EXPECT_FALSE(e.buffer("applause"));
    // Seven files at the fake's default 4410 stereo frames plus the 100-frame gutter, at two
    // floats per frame, give (7·4410 + 100)·2·sizeof(float) bytes.
    EXPECT_EQ(e.buffer_bytes(), 7 * 4410 * 2 * sizeof(float) + 100 * 2 * sizeof(float));
}

TEST_F(EngineTest, OnlyALongBallReturnIsTrimmedAndFaded) {
    struct Case {
        std::size_t frames, expected;
    };
    // A five-second ball return (220500 frames) is cut to 132300 frames. A two-second one is short
    // enough to keep all 88200.
    for (const Case c : {Case{5 * 44100, 132300}, Case{2 * 44100, 2 * 44100}}) {
        log_->files["ball_return.mp3"] = constant_sound(c.frames, 16384);
        log_->files["crowd_cheer.mp3"] = constant_sound(5 * 44100, 16384);
        AudioEngine& e = make();
        const SharedBuffer ret = e.buffer("ball_return");
        ASSERT_EQ(ret->frames(), c.expected);
        const bool trimmed = c.frames > c.expected;
        // Only a trimmed return ends in silence; the untrimmed one keeps its 0.5 up to the last
        // frame.
        EXPECT_EQ(ret->left(c.expected - 1), trimmed ? 0.0f : 0.5f);
        // The frame 13230 before the end is the first frame of the fade, still at factor 1, so it
        // reads 0.5 in both cases.
        EXPECT_EQ(ret->left(c.expected - 13230), 0.5f);
        // The crowd cheer is just as long yet stays untrimmed: the trim applies to the ball return
        // alone.
        EXPECT_EQ(e.buffer("crowd_cheer")->frames(), 5u * 44100u);
    }
}

TEST_F(EngineTest, MissingOrBrokenFilesStopConstructionWithASpanishReason) {
    struct Case {
        std::string file;
        bool remove;
        std::optional<DecodedSound> decoded;
        std::string words;
    };
    // The three failures are a file removed from disk, a decode that returns nothing, and a decode
    // with no samples.
    const Case cases[] = {
        {"strike.mp3", true, std::nullopt, "Falta el archivo de sonido strike.mp3"},
        {"menu_music.mp3", false, std::nullopt, "El archivo de sonido menu_music.mp3"},
        {"roll.mp3", false, DecodedSound{{}, 2}, "está dañado o no se puede leer"},
    };
    for (const Case& c : cases) {
        // SetUp runs again for each case. It writes all placeholders back, so the file removed
        // earlier returns, and it starts a fresh log.
        SetUp();
        if (c.remove) std::filesystem::remove(dir_ / c.file);
        log_->files[c.file] = c.decoded;
        try {
            make();
            ADD_FAILURE() << c.file << " accepted";
        } catch (const AudioEngineError& error) {
            const std::string what = error.what();
            // The message must name both the failure and the file.
            EXPECT_NE(what.find(c.words), std::string::npos) << what;
            EXPECT_NE(what.find(c.file), std::string::npos) << what;
        }
    }
}

TEST_F(EngineTest, OneShotIsResampledPannedAndConverted) {
    log_->files["gutter.mp3"] = constant_sound(1001, 16384);
    AudioEngine& e = make();
    const std::optional<int> c = e.play_one_shot("gutter", -1.0, 1.0, 1.0);
    // The first one-shot lands on channel 3, the first channel past the three reserved ones.
    ASSERT_EQ(c, 3);
    EXPECT_FALSE(channel(3).loop);
    ASSERT_EQ(channel(3).sound.frames(), 1001u);
    // On the left, 0.5 × 32767 = 16383.5 truncates to 16383, while full-left pan leaves the right
    // at 0.
    EXPECT_EQ(samples(3)[0], 16383);
    EXPECT_EQ(samples(3)[1], 0);
    EXPECT_EQ(channel(3).left, 1.0);  // pan and gain are in the samples

    // Rate 2 halves 1001 frames to 500, and pan 3.0 acts as full right.
    ASSERT_EQ(e.play_one_shot("gutter", 3.0, 1.0, 2.0), 4);
    EXPECT_EQ(channel(4).sound.frames(), 500u);
    EXPECT_EQ(samples(4)[0], 0);
    EXPECT_EQ(samples(4)[1], 16383);
}

TEST_F(EngineTest, UnknownNamesAndMutedRecordingsPlayNothingButCuesStillSound) {
    AudioEngine& e = make();
    // A name outside the table yields no channel.
    EXPECT_EQ(e.play_one_shot("applause"), std::nullopt);
    EXPECT_TRUE(e.toggle_mute());
    log_->events.clear();
    EXPECT_EQ(e.play_one_shot("strike"), std::nullopt);
    e.play_roll(0.2, 0.8, 1.05);
    // rfind with position 0 tests for a "play " prefix, so no logged event may start a sound.
    for (const std::string& ev : log_->events) EXPECT_EQ(ev.rfind("play ", 0), std::string::npos) << ev;
    for (int c = 3; c < AudioEngine::CHANNEL_COUNT; ++c) EXPECT_EQ(channel(c).plays, 0);

    // The throw's cues and the hall's steps are what a muted game is played by.
    e.play_tone(620, std::nullopt, 0.05, "square", 0.5, 0.16);
    e.play_bell();
    e.play_footstep(-0.5);
    // Cues take the first free one-shot channels in call order: the tone on 3, the bell on 4 and
    // the step on 5.
    EXPECT_EQ(log_->events, (std::vector<std::string>{"play 3", "play 4", "play 5"}));
    // 2205, 11466 and 3969 samples match 0.05 s, 0.26 s and 0.09 s at 44100 Hz.
    EXPECT_EQ(channel(3).sound.frames(), 2205u);
    EXPECT_EQ(channel(4).sound.frames(), 11466u);
    EXPECT_EQ(channel(5).sound.frames(), 3969u);
}

TEST_F(EngineTest, OneShotsTakeFreeChannelsThenTheEarliestStartedNeverAReservedOne) {
    AudioEngine& e = make();
    // Channels 3 through 23 fill one by one, 21 one-shots in all, since nothing ever ends on its
    // own in the fake.
    for (int expected = 3; expected < 24; ++expected) EXPECT_EQ(e.play_one_shot("strike"), expected);
    // Reserved channels are idle here, yet a one-shot still never takes them.
    EXPECT_EQ(e.play_one_shot("strike"), 3);
    EXPECT_EQ(e.play_one_shot("gutter"), 4);
    // A channel whose sound ended is free again, before any takeover.
    log_->finish(17);
    // Channel 17 is free again, so it is chosen before any busy channel is taken over.
    EXPECT_EQ(e.play_one_shot("strike"), 17);
    // Now 5 holds the earliest sound still playing.
    EXPECT_EQ(e.play_one_shot("strike"), 5);
    // Cues follow the same rule.
    e.play_tone();
    // The tone takes over 6, the next earliest, which is that channel's second play. The bell then
    // takes 7 and the step takes 8.
    EXPECT_EQ(channel(6).plays, 2);
    e.play_bell();
    EXPECT_EQ(channel(7).plays, 2);
    e.play_footstep();
    EXPECT_EQ(channel(8).plays, 2);
    for (int c = 0; c < AudioEngine::RESERVED_CHANNELS; ++c) EXPECT_EQ(channel(c).plays, 0);
}

TEST_F(EngineTest, TakeoverNeverCutsTheLoopsOnReservedChannels) {
    AudioEngine& e = make();
    e.start_ambience();
    e.play_roll();
    e.start_menu_music();
    // 60 one-shots are far more than the 21 one-shot channels, so takeovers happen again and
    // again.
    for (int i = 0; i < 60; ++i) {
        const std::optional<int> c = e.play_one_shot("pins_hit");
        ASSERT_TRUE(c);
        EXPECT_GE(*c, 3);
    }
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(channel(c).playing);
        // Each reserved channel has exactly one play, so no loop was restarted or cut by the
        // takeovers.
        EXPECT_EQ(channel(c).plays, 1);
    }
}

TEST_F(EngineTest, RollLoopsOnChannelOneAndIsReplacedByTheNextRoll) {
    log_->files["roll.mp3"] = constant_sound(1000, 16384);
    AudioEngine& e = make();
    // 1000 frames at rate 0.88 become 1136. Full-left pan at gain 0.8 gives 0.5 × 0.8 × 32767 =
    // 13106.8, truncated to 13106.
    e.play_roll(-1.0, 0.8, 0.88);
    EXPECT_TRUE(channel(1).loop);
    EXPECT_EQ(channel(1).sound.frames(), 1136u);
    EXPECT_EQ(samples(1)[0], 13106);  // 0.5 × 0.8 × 32767 truncated
    EXPECT_EQ(samples(1)[1], 0);
    EXPECT_EQ(e.roll_channel_view(), 1);

    log_->events.clear();
    e.play_roll(0.0, 0.8, 1.0);
    // The effects volume is the channel's.
    EXPECT_EQ(log_->events, (std::vector<std::string>{"stop 1", "play 1", "volume 1"}));
    EXPECT_EQ(channel(1).left, 1.0);
    // At rate 1 the 1000 decoded frames play unresampled.
    EXPECT_EQ(channel(1).sound.frames(), 1000u);

    e.stop_roll();
    EXPECT_FALSE(channel(1).playing);
    EXPECT_EQ(e.roll_channel_view(), std::nullopt);
    log_->events.clear();
    // A second stop_roll logs nothing, as no roll is left to stop.
    e.stop_roll();
    EXPECT_TRUE(log_->events.empty());
}

TEST_F(EngineTest, RepeatedRollsAtOneRateSoundAsIfResampledAfresh) {
    // A ramp, so that resampling changes the samples and a stale pan shows.
    std::vector<std::int16_t> ramp;
    // Per frame, the left side rises by 30 and the right falls by 20, so the two sides differ and
    // interpolation changes the values.
    for (int i = 0; i < 1000; ++i) ramp.insert(ramp.end(), {static_cast<std::int16_t>(i * 30), static_cast<std::int16_t>(-i * 20)});
    log_->files["roll.mp3"] = DecodedSound{ramp, 2};
    AudioEngine& e = make();
    // The third pan repeats the first after a different one, so output kept from an earlier call
    // with another pan would show as a mismatch.
    for (double pan : {-0.4, 0.7, -0.4}) {
        e.play_roll(pan, 0.8, 0.94);
        // The reference is a fresh render of the decoded roll with this call's rate, pan and gain.
        const PlayableSound expected = _render(*e.buffer("roll"), 0.94, pan, 0.8);
        EXPECT_EQ(samples(1), *expected.samples) << "pan " << pan;
    }
}

TEST_F(EngineTest, RollWhileMutedStopsTheOldRollAndStartsNothing) {
    AudioEngine& e = make();
    e.play_roll();
    e.toggle_mute();
    EXPECT_EQ(e.roll_channel_view(), std::nullopt);
    log_->events.clear();
    e.stop_roll();  // muting already cleared it
    e.play_roll();
    EXPECT_TRUE(log_->events.empty());
    // There is still only one play: the roll started while muted never reached the mixer.
    EXPECT_EQ(channel(1).plays, 1);
}

TEST_F(EngineTest, AmbienceLoopsOnChannelZeroAtItsLevelAndRestarts) {
    log_->files["alley_ambience.mp3"] = constant_sound(300, 16384);
    AudioEngine& e = make();
    e.start_ambience();
    EXPECT_TRUE(channel(0).loop);
    // Ambience volume is set on the channel, 0.2 on both sides, and is not baked into the samples.
    EXPECT_EQ(channel(0).left, 0.2);
    EXPECT_EQ(channel(0).right, 0.2);
    // Played as decoded: no pan, no gain in the samples.
    EXPECT_EQ(samples(0)[0], 16383);
    EXPECT_EQ(samples(0)[1], 16383);
    EXPECT_EQ(e.ambience_channels_view(), (std::map<std::string, int>{{"alley_ambience", 0}}));
    e.start_ambience();
    // Starting again replays channel 0 and sets 0.2 again after the play reset it to 1.
    EXPECT_EQ(channel(0).plays, 2);
    EXPECT_EQ(channel(0).left, 0.2);

    e.stop_ambience();
    EXPECT_FALSE(channel(0).playing);
    EXPECT_TRUE(e.ambience_channels_view().empty());
    log_->events.clear();
    e.stop_ambience();
    EXPECT_TRUE(log_->events.empty());
}

TEST_F(EngineTest, MenuMusicLoopsOnChannelTwoAndStartsSilentlyWhileMuted) {
    AudioEngine& e = make();
    EXPECT_FALSE(e.menu_music_playing());
    e.start_menu_music();
    EXPECT_TRUE(channel(2).loop);
    // Music plays on channel 2 at channel volume 0.25.
    EXPECT_EQ(channel(2).left, 0.25);
    EXPECT_EQ(e.menu_music_channel_view(), 2);
    EXPECT_TRUE(e.menu_music_playing());
    e.stop_menu_music();
    EXPECT_FALSE(channel(2).playing);
    EXPECT_FALSE(e.menu_music_playing());
    EXPECT_EQ(e.menu_music_channel_view(), std::nullopt);

    e.toggle_mute();
    e.start_menu_music();
    // While muted, the music still starts and counts as playing, only at volume 0, so both the
    // view and menu_music_playing keep track of it.
    EXPECT_TRUE(e.menu_music_playing());
    EXPECT_TRUE(channel(2).playing);
    EXPECT_EQ(channel(2).left, 0.0);
    EXPECT_EQ(channel(2).right, 0.0);
    e.start_ambience();
    // Ambience started while muted is also silent, yet still recorded.
    EXPECT_EQ(channel(0).left, 0.0);
    EXPECT_EQ(e.ambience_channels_view().size(), 1u);
}

TEST_F(EngineTest, MutingStopsEveryRecordingButNoCueAndKeepsTheRecords) {
    AudioEngine& e = make();
    e.start_ambience();
    e.start_menu_music();
    e.play_roll();
    ASSERT_EQ(e.play_one_shot("strike"), 3);
    // The bell is a cue and takes channel 4, between the two one-shots.
    e.play_bell();  // channel 4
    ASSERT_EQ(e.play_one_shot("gutter"), 5);
    EXPECT_TRUE(e.toggle_mute());
    EXPECT_TRUE(e.is_muted());
    // Muting silences the ambience, the music, the roll and both one-shots, leaving only the
    // bell's channel playing.
    for (int c : {0, 1, 2, 3, 5}) EXPECT_FALSE(channel(c).playing) << c;
    EXPECT_TRUE(channel(4).playing);
    // The roll record is dropped, while the ambience and music records survive so that unmuting
    // can restart them.
    EXPECT_EQ(e.roll_channel_view(), std::nullopt);
    EXPECT_EQ(e.ambience_channels_view().size(), 1u);
    EXPECT_EQ(e.menu_music_channel_view(), 2);
    EXPECT_TRUE(e.menu_music_playing());
}

TEST_F(EngineTest, UnmutingRestartsAmbienceThenMenuMusicFromTheStart) {
    AudioEngine& e = make();
    e.start_menu_music();
    e.toggle_mute();
    log_->events.clear();
    EXPECT_FALSE(e.toggle_mute());
    // Unmuting plays and then sets the volume for the ambience before the music, even though only
    // the music ran before muting.
    EXPECT_EQ(log_->events, (std::vector<std::string>{"play 0", "volume 0", "play 2", "volume 2"}));
    EXPECT_EQ(channel(0).left, 0.2);
    EXPECT_EQ(channel(2).left, 0.25);
    // Channel 2 shows two plays, so the music starts over rather than resuming.
    EXPECT_EQ(channel(2).plays, 2);

    // Practice: no ambience and no music before muting; unmuting still
    // starts the ambience, and only that.
    e.stop_menu_music();
    e.stop_ambience();
    e.toggle_mute();
    log_->events.clear();
    e.toggle_mute();
    // With neither loop recorded, unmuting still starts the ambience on channel 0 and leaves the
    // music off.
    EXPECT_EQ(log_->events, (std::vector<std::string>{"play 0", "volume 0"}));
    EXPECT_EQ(e.ambience_channels_view().size(), 1u);
}

TEST_F(EngineTest, CuesPlayTheirSynthesizedLengthsPanned) {
    AudioEngine& e = make();
    e.play_tone(620, std::nullopt, 0.05, "square", -1.0, 0.16);
    ASSERT_EQ(channel(3).sound.frames(), 2205u);
    // Full-left pan puts zero in every right-hand sample.
    for (std::size_t i = 0; i < 2205; ++i) ASSERT_EQ(samples(3)[2 * i + 1], 0) << i;
    e.play_tone(220, 880.0, 0.09, "sine", 0.0, 0.16);
    // A 0.09 s glide is 3969 samples.
    EXPECT_EQ(channel(4).sound.frames(), 3969u);
    e.play_bell(1000, 1.0);
    ASSERT_EQ(channel(5).sound.frames(), 11466u);
    // The bell at pan 1.0 is silent on the left, and its right peak is the bell's peak of 1 times
    // 0.16.
    std::int16_t right_peak = 0;
    for (std::size_t i = 0; i < 11466; ++i) {
        ASSERT_EQ(samples(5)[2 * i], 0);
        right_peak = std::max<std::int16_t>(right_peak, static_cast<std::int16_t>(std::abs(samples(5)[2 * i + 1])));
    }
    EXPECT_EQ(right_peak, 5242);  // 0.16 × 32767 = 5242.7, truncated
}

TEST_F(EngineTest, FootstepDrawsItsNoiseFromTheGivenSource) {
    ScriptedRandom scripted;
    // A ScriptedRandom with no values is given directly, so its draw count shows that the footstep
    // used the engine's source.
    engine_ = std::make_unique<AudioEngine>(std::make_unique<FakeMixer>(log_), dir_, scripted);
    engine_->play_footstep();
    // The step makes one draw per sample, 3969 in all.
    EXPECT_EQ(scripted.draws(), 3969u);
    ASSERT_EQ(channel(3).sound.frames(), 3969u);
    std::int16_t peak = 0;
    for (std::int16_t v : samples(3)) peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(v)));
    EXPECT_EQ(peak, 4170);  // 0.18 × 0.70710678 × 32767 truncated

    // A step behind plays the muffled variant, drawn from the same source.
    for (int k = 0; k < 3969; ++k) scripted.push(0.0);
    engine_->play_footstep(0.0, 0.18, true);
    EXPECT_EQ(scripted.draws(), 2 * 3969u);
    ScriptedRandom silent(std::vector<double>(3969, 0.0));
    // A separate script of zeros rebuilds the expected sound: the muffled variant, panned to the
    // centre at 0.18 and converted.
    const PlayableSound expected = _to_sound(_pan_mono(_footstep_behind_samples(silent), 0.0, 0.18));
    EXPECT_EQ(samples(4), *expected.samples);
}

// The player's volume of each group reaches what the mixer is given: the
// samples of the one-shots and cues, the channel volume of the loops and the
// roll, at once for what is already playing.
TEST_F(EngineTest, GroupVolumesScaleWhatTheMixerPlays) {
    log_->files["gutter.mp3"] = constant_sound(100, 16384);
    AudioEngine& e = make();
    e.start_ambience();
    e.start_menu_music();
    e.play_roll(0.0, 0.8, 1.0);
    // At the starting effects level the roll's channel volume is 1.
    EXPECT_EQ(channel(AudioEngine::ROLL_CHANNEL).left, 1.0);

    e.set_group_volume(SoundGroup::music, 0.5);
    // Music at 0.5 scales the ambience's 0.2 to 0.1 and the menu music's 0.25 to 0.125.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).left, 0.1);
    EXPECT_DOUBLE_EQ(channel(AudioEngine::MENU_MUSIC_CHANNEL).right, 0.125);
    e.set_group_volume(SoundGroup::effects, 0.3);
    // The roll follows the effects group, so its channel volume becomes 0.3.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::ROLL_CHANNEL).left, 0.3);
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).left, 0.1);  // other groups untouched

    // One-shots: the group's volume is in the samples (centre pan: 0.707).
    ASSERT_EQ(e.play_one_shot("gutter", 0.0, 1.0, 1.0), 3);
    // 16384 decodes to 0.5. Times effects 0.3, full scale 32767 and centre gain √0.5 ≈ 0.7071,
    // that gives about 3475.6.
    EXPECT_NEAR(samples(3)[0], 0.5 * 0.3 * 32767 * std::sqrt(0.5), 2.0);
    e.set_group_volume(SoundGroup::effects, 1.0);
    e.play_one_shot("gutter", 0.0, 1.0, 1.0);
    // Back at 1.0, the next one-shot reaches about 11585.2, because the volume applies to sounds
    // played after the change.
    EXPECT_NEAR(samples(4)[0], 0.5 * 32767 * std::sqrt(0.5), 2.0);

    // Cues: the bell's peak follows the cue volume; silence at 0.
    e.set_group_volume(SoundGroup::cues, 0.5);
    // The bell is at full right, so its right peak is 0.5 × 0.16 × 32767 ≈ 2621.4.
    e.play_bell(1000, 1.0);
    std::int16_t peak = 0;
    for (std::size_t i = 0; i < channel(5).sound.frames(); ++i)
        peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(samples(5)[2 * i + 1])));
    EXPECT_NEAR(peak, 2621, 1);  // half of 0.16 × 32767
    e.set_group_volume(SoundGroup::cues, 0.0);
    e.play_tone(620, std::nullopt, 0.05, "square", 0.0, 0.16);
    // At cue volume 0, every sample of the tone is 0.
    for (std::int16_t s : samples(6)) ASSERT_EQ(s, 0);

    // A loop restarted later, and unmuting, keep the music volume.
    e.start_ambience();
    // A restarted ambience keeps the music group's 0.5, giving 0.2 × 0.5.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).left, 0.1);
    e.toggle_mute();
    e.set_group_volume(SoundGroup::music, 0.8);
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).left, 0.0);  // muted stays silent
    e.toggle_mute();
    // Unmuting applies the volume set while muted: 0.2 × 0.8 = 0.16 and 0.25 × 0.8 = 0.2.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).left, 0.2 * 0.8);
    EXPECT_DOUBLE_EQ(channel(AudioEngine::MENU_MUSIC_CHANNEL).left, 0.25 * 0.8);
}

// While the game speaks the music group plays at SPEECH_DUCK_LEVEL of its
// volume, faded quickly down and slowly back; the roll, the one-shots and the
// cues keep their level.
TEST_F(EngineTest, DuckingLowersOnlyTheMusicGroupAndFadesItBack) {
    log_->files["gutter.mp3"] = constant_sound(100, 16384);
    AudioEngine& e = make();
    e.set_group_volume(SoundGroup::music, 0.8);
    e.start_ambience();
    e.start_menu_music();
    e.play_roll(0.0, 0.8, 1.0);
    e.set_group_volume(SoundGroup::effects, 0.6);
    // Events logged so far are counted first, so that the duck's own calls can be counted after
    // it.
    const auto events_before = log_->events.size();

    e.duck_music(true);
    EXPECT_TRUE(e.music_ducked());
    // The ducked level is loop level × group volume × SPEECH_DUCK_LEVEL.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).left, 0.2 * 0.8 * SPEECH_DUCK_LEVEL);
    EXPECT_DOUBLE_EQ(channel(AudioEngine::MENU_MUSIC_CHANNEL).right, 0.25 * 0.8 * SPEECH_DUCK_LEVEL);
    // On the way down the volume ramps over DUCK_DOWN_SECONDS rather than changing at once.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).ramp_seconds, AudioEngine::DUCK_DOWN_SECONDS);
    EXPECT_DOUBLE_EQ(channel(AudioEngine::ROLL_CHANNEL).left, 0.6);
    EXPECT_EQ(log_->events.size(), events_before + 2);  // the two loops, nothing else
    e.duck_music(true);
    // Ducking again while already ducked sends nothing to the mixer.
    EXPECT_EQ(log_->events.size(), events_before + 2);

    // Played while ducked: the effects and cues at their own volume.
    ASSERT_EQ(e.play_one_shot("gutter", 0.0, 1.0, 1.0), 3);
    // 0.5 × 0.6 × 32767 × 0.7071 ≈ 6951, so the one-shot ignores the duck.
    EXPECT_NEAR(samples(3)[0], 0.5 * 0.6 * 32767 * std::sqrt(0.5), 2.0);
    e.play_bell(1000, 1.0);
    std::int16_t peak = 0;
    for (std::size_t i = 0; i < channel(4).sound.frames(); ++i)
        peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(samples(4)[2 * i + 1])));
    EXPECT_EQ(peak, 5242);  // 0.16 × 32767, as when nothing is ducked

    // A loop started, a volume changed or an unmute while ducked stays ducked.
    e.start_ambience();
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).left, 0.2 * 0.8 * SPEECH_DUCK_LEVEL);
    // A loop started while ducked goes straight to the ducked level, with no ramp.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).ramp_seconds, 0.0);
    e.set_group_volume(SoundGroup::music, 0.5);
    // A new music volume still has the duck factor applied.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::MENU_MUSIC_CHANNEL).left, 0.25 * 0.5 * SPEECH_DUCK_LEVEL);
    e.toggle_mute();
    EXPECT_FALSE(channel(AudioEngine::AMBIENCE_CHANNEL).playing);
    e.toggle_mute();
    EXPECT_TRUE(channel(AudioEngine::AMBIENCE_CHANNEL).playing);
    // After unmuting, the ambience plays again at the ducked level with the new 0.5.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).left, 0.2 * 0.5 * SPEECH_DUCK_LEVEL);

    e.duck_music(false);
    EXPECT_FALSE(e.music_ducked());
    // Unducking restores 0.2 × 0.5 = 0.1 and 0.25 × 0.5 = 0.125, ramping over DUCK_UP_SECONDS.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::AMBIENCE_CHANNEL).left, 0.2 * 0.5);
    EXPECT_DOUBLE_EQ(channel(AudioEngine::MENU_MUSIC_CHANNEL).left, 0.25 * 0.5);
    EXPECT_DOUBLE_EQ(channel(AudioEngine::MENU_MUSIC_CHANNEL).ramp_seconds, AudioEngine::DUCK_UP_SECONDS);
    // The roll never took part in the duck and stays at 0.6.
    EXPECT_DOUBLE_EQ(channel(AudioEngine::ROLL_CHANNEL).left, 0.6);
}
