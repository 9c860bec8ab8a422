#pragma once
// The options menu: Up and Down move between the options the host offers
// (menu_options), Left and Right change the one selected, which is saved,
// applied and heard at once; Escape or Backspace go back to the main menu. Where the host can
// hand over a file and take one (HostServices::offer_download and
// pick_file), the last rows export and import the records.

#include <cstddef>
#include <string>
#include <vector>

#include "play/activity.h"

struct OptionDef;

extern const char* const OPTIONS_HELP_TEXT;
extern const char* const EXPORT_RECORDS_TEXT;
extern const char* const IMPORT_RECORDS_TEXT;
extern const char* const RECORDS_EXPORTED_TEXT;
extern const char* const RECORDS_IMPORTED_TEXT;
extern const char* const NOT_A_RECORDS_COPY_TEXT;

// Hands the volumes, the speaking rate and the voice of `settings` to the outputs.
void apply_output_options(const PlayerSettings& settings, AudioOutput& audio, SpeechOutput& speech);

class OptionsMenu final : public Activity {
public:
    explicit OptionsMenu(ActivityContext& context) : Activity(context) {}

    Phase phase() const override { return Phase::options; }
    void key_down(Key key) override;
    std::string help_text() const override;

    void show();

    int selected() const { return index_; }

private:
    enum class RecordAction { export_records, import_records };
    // The options this host offers, in menu order.
    std::vector<const OptionDef*> options() const;
    // The rows after the options, as far as the host offers them.
    std::vector<RecordAction> record_actions() const;
    std::size_t row_count() const;
    std::string row_text(std::size_t row) const;

    void show_list();
    void move(int delta);
    void change(int delta);
    // Left, Right, Enter or Space on a row below the options.
    void act(RecordAction action, int delta);
    void import_chosen(const std::string& file_text);
    // Lets the player hear a volume just set: a sound of its group.
    void sample(const OptionDef& option);

    int index_ = 0;
};

