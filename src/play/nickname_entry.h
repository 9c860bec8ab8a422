#pragma once
// Choosing the hall nickname in the game itself: the player types it, hears
// every character typed and deleted, Enter confirms and Escape keeps the
// default name. The host hands it the typed characters; nothing here knows
// a toolkit, and no key release is ever lost to a dialog.

#include <functional>
#include <optional>
#include <string>

#include "play/activity.h"

class NicknameEntry final : public Activity {
public:
    // The text confirmed with Enter, or nothing when the player pressed Escape.
    using Done = std::function<void(const std::optional<std::string>& answer)>;

    explicit NicknameEntry(ActivityContext& context) : Activity(context) {}

    Phase phase() const override { return Phase::naming; }
    void key_down(Key key) override;
    // A held Backspace keeps deleting; letters arrive as typed text.
    bool filters_keys() const override { return false; }
    std::string help_text() const override;
    bool takes_text() const override { return true; }
    void text_typed(const std::string& utf8) override;

    // Takes over, speaks the prompt and waits for the name.
    void begin(Done done);

    // The name typed so far, as UTF-8.
    std::string text() const;

private:
    void delete_last();
    void finish(std::optional<std::string> answer);
    void show_text();

    std::u32string text_;
    Done done_;
};
