#pragma once
// The options menu: Up and Down move between the options of option_table(),
// Left and Right change the one selected, which is saved, applied and heard
// at once; Escape or Backspace go back to the main menu.

#include <string>
#include <vector>

#include "play/activity.h"

struct OptionDef;

extern const char* const OPTIONS_HELP_TEXT;

// Hands the volumes, the speaking rate and the voice of `settings` to the outputs.
void apply_output_options(const PlayerSettings& settings, AudioOutput& audio, SpeechOutput& speech);

class OptionsMenu final : public Activity {
public:
    explicit OptionsMenu(ActivityContext& context) : Activity(context) {}

    Phase phase() const override { return Phase::options; }
    void key_down(Key key) override;
    std::string help_text() const override { return OPTIONS_HELP_TEXT; }

    void show();

    int selected() const { return index_; }

private:
    void show_list();
    void move(int delta);
    void change(int delta);
    // The options this host offers, in menu order.
    std::vector<const OptionDef*> rows() const;
    // Lets the player hear a volume just set: a sound of its group.
    void sample(const OptionDef& option);

    int index_ = 0;
};

