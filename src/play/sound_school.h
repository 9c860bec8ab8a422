#pragma once
// The sound school: the recorded sounds that carry the game's events and the
// synthesized cues that steer a throw and a walk in the hall, each presented
// with a spoken description and then played, so they can be recognised
// before playing.

#include <cstdint>

#include "play/activity.h"

class SoundSchool final : public Activity {
public:
    explicit SoundSchool(ActivityContext& context) : Activity(context) {}

    Phase phase() const override { return Phase::sound_school; }
    void key_down(Key key) override;
    std::string help_text() const override;

    void show();

    int lesson() const { return lesson_; }

private:
    // interrupt: the player asked for it (false when the school moves on by
    // itself after its instructions).
    void play_lesson(int index, bool interrupt = true);
    void play_lesson_sound(int index, std::uint64_t presentation);
    void show_lesson_list();
    void move(int delta);

    int lesson_ = 0;
    // Bumped at every presentation; the later sounds of a cue belong to it.
    std::uint64_t presentation_serial_ = 0;
};
