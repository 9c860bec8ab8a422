// The stand-in output that the game plays through while the real one is
// being made: what it keeps, what it drops, and what it hands over.

#include "sound/deferred_audio.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/recording_audio.h"

namespace {

// Tests DeferredAudio, which takes every AudioOutput call before a real output exists. The first
// test checks that, unattached, it answers queries with the state asked for and that no momentary
// sound reaches the RecordingAudio attached later. The second runs a table of call sequences, each
// on a fresh DeferredAudio, and checks that attach hands over only the final state of loops, mute,
// ducking and volumes. The third checks forwarding after attach, that queries then read the
// output's own state, and that a second attach is ignored. These constants turn a SoundGroup into
// an index of RecordingAudio's volumes array.
constexpr auto EFFECTS = static_cast<std::size_t>(SoundGroup::effects);
constexpr auto MUSIC = static_cast<std::size_t>(SoundGroup::music);
constexpr auto CUES = static_cast<std::size_t>(SoundGroup::cues);

}  // namespace

TEST(DeferredAudio, BeforeTheOutputComesItAnswersAsTheEngineWouldAndPlaysNothing) {
    DeferredAudio audio;
    EXPECT_FALSE(audio.attached());
    EXPECT_EQ(audio.play_one_shot("strike", 0.0, 1.0, 1.0), std::nullopt);
    audio.play_roll(0.0, 0.8, 1.0);
    audio.play_tone(440.0, std::nullopt, 0.08, "sine", 0.0, 0.2);
    audio.play_bell(1000.0, 0.0, 0.16, 0.26);
    audio.play_footstep(0.5, 0.18, true);

    audio.start_menu_music();
    EXPECT_TRUE(audio.menu_music_playing());
    audio.set_group_volume(SoundGroup::music, 1.7);  // clamped, as the engine does
    audio.set_group_volume(SoundGroup::cues, 0.3);
    // 1.7 reads back as 1.0, and effects, never set, reads 1.0, so that is where an untouched
    // group starts.
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::music), 1.0);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::cues), 0.3);
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::effects), 1.0);
    audio.duck_music(true);
    EXPECT_TRUE(audio.music_ducked());
    EXPECT_TRUE(audio.toggle_mute());
    EXPECT_TRUE(audio.is_muted());
    EXPECT_FALSE(audio.toggle_mute());

    // Nothing of the moment is played late once the output arrives.
    RecordingAudio output;
    audio.attach(output);
    EXPECT_TRUE(audio.attached());
    for (const char* kind : {"one_shot", "roll", "tone", "bell", "footstep"}) {
        EXPECT_TRUE(output.of_kind(kind).empty()) << kind;
    }
}

TEST(DeferredAudio, AttachingHandsOverWhatIsStillAskedFor) {
    // before takes the AudioOutput interface, so each lambda drives the DeferredAudio through the
    // same calls the game makes; volumes are listed as effects, music, cues, the order the second
    // case sets them in.
    const struct {
        const char* what;
        std::function<void(AudioOutput&)> before;
        bool music, ambience, muted, ducked;
        std::array<double, SOUND_GROUP_COUNT> volumes;
    } cases[] = {
        {"nothing asked", [](AudioOutput&) {}, false, false, false, false, {1.0, 1.0, 1.0}},
        {"the menu, ducked under its intro, at the player's volumes",
         [](AudioOutput& a) {
             a.set_group_volume(SoundGroup::effects, 0.4);
             a.set_group_volume(SoundGroup::music, 0.6);
             a.set_group_volume(SoundGroup::cues, 0.0);
             a.start_menu_music();
             a.duck_music(true);
         },
         true, false, false, true, {0.4, 0.6, 0.0}},
        {"loops started and stopped again, the speech over",
         [](AudioOutput& a) {
             // Only the end state counts: the menu is stopped and unducked again, so just the
             // ambience is expected on the output.
             a.start_menu_music();
             a.start_ambience();
             a.duck_music(true);
             a.stop_menu_music();
             a.duck_music(false);
         },
         false, true, false, false, {1.0, 1.0, 1.0}},
        {"muted with the ambience",
         [](AudioOutput& a) {
             // One toggle leaves mute on, and the output must arrive muted with the ambience
             // running.
             a.start_ambience();
             a.toggle_mute();
         },
         false, true, true, false, {1.0, 1.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeferredAudio audio;
        c.before(audio);
        RecordingAudio output;
        audio.attach(output);
        EXPECT_EQ(output.music, c.music);
        EXPECT_EQ(output.ambience, c.ambience);
        EXPECT_EQ(output.muted, c.muted);
        EXPECT_EQ(output.ducked, c.ducked);
        EXPECT_EQ(output.volumes, c.volumes);
        // Each loop started once at most: a loop started twice restarts.
        EXPECT_LE(output.of_kind("start_menu_music").size(), 1u);
        EXPECT_LE(output.of_kind("start_ambience").size(), 1u);
        // And the stand-in now tells the output's own state.
        EXPECT_EQ(audio.menu_music_playing(), c.music);
        EXPECT_EQ(audio.is_muted(), c.muted);
        EXPECT_EQ(audio.music_ducked(), c.ducked);
        EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::music), c.volumes[MUSIC]);
    }
}

TEST(DeferredAudio, AfterAttachingEveryCallGoesStraightThrough) {
    DeferredAudio audio;
    RecordingAudio output;
    // A channel other than the default shows that play_one_shot's 7 comes from the attached
    // output.
    output.next_channel = 7;
    audio.attach(output);
    EXPECT_EQ(audio.play_one_shot("strike", -0.5, 0.9, 1.1), 7);
    audio.play_tone(440.0, 880.0, 0.1, "square", 0.2, 0.3);
    audio.start_menu_music();
    audio.set_group_volume(SoundGroup::effects, 0.5);
    audio.toggle_mute();
    ASSERT_EQ(output.of_kind("one_shot").size(), 1u);
    EXPECT_EQ(output.of_kind("one_shot")[0].name, "strike");
    ASSERT_EQ(output.of_kind("tone").size(), 1u);
    EXPECT_EQ(output.of_kind("tone")[0].freq_end, 880.0);
    EXPECT_TRUE(output.music);
    EXPECT_DOUBLE_EQ(output.volumes[EFFECTS], 0.5);
    EXPECT_TRUE(output.muted);
    // The output's own changes are what the stand-in reports.
    output.toggle_mute();
    output.set_group_volume(SoundGroup::cues, 0.2);
    EXPECT_FALSE(audio.is_muted());
    EXPECT_DOUBLE_EQ(audio.group_volume(SoundGroup::cues), output.volumes[CUES]);

    // A second output is not taken: the game keeps playing through the first.
    RecordingAudio other;
    audio.attach(other);
    audio.play_bell(1000.0, 0.0, 0.16, 0.26);
    EXPECT_EQ(output.of_kind("bell").size(), 1u);
    // The second output receives nothing at all, not even the state that attach hands over the
    // first time.
    EXPECT_TRUE(other.calls.empty());
}
