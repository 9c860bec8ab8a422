#pragma once
// The sound school: the six recorded sounds that carry the game's events,
// each presented with a spoken description and then played, so they can be
// recognised before playing.

#include "activity.h"

class SoundSchool final : public Activity {
public:
    explicit SoundSchool(ActivityContext& context) : Activity(context) {}

    Phase phase() const override { return Phase::sound_school; }
    void key_down(Key key) override;

    void show();

    int lesson() const { return lesson_; }

private:
    void play_lesson(int index);
    void show_lesson_list();
    void move(int delta);

    int lesson_ = 0;
};
