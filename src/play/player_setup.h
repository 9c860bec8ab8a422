#pragma once
// Setting up a game of two to four players taking turns at one lane: how
// many play, then each one's name, typed and heard back character by
// character. Then the alley is chosen as for a single game.

#include <string>
#include <vector>

#include "play/activity.h"
#include "play/text_entry.h"

inline constexpr int MIN_PLAYERS = 2;
inline constexpr int MAX_PLAYERS = 4;

class PlayerSetup final : public Activity {
public:
    explicit PlayerSetup(ActivityContext& context);

    Phase phase() const override { return Phase::player_setup; }
    void key_down(Key key) override;
    bool takes_text() const override { return naming_; }
    void text_typed(const std::string& utf8) override;
    std::string help_text() const override;
    void leave() override { naming_ = false; }

    // Opens the setup with two players selected.
    void begin();

    int player_count() const { return count_; }
    // The names confirmed so far, in bowling order.
    const std::vector<std::string>& names() const { return names_; }
    const TextEntry& entry() const { return entry_; }

private:
    void change_count(int delta);
    void ask_name();
    void confirm_name();
    void show_list();

    int count_ = MIN_PLAYERS;
    bool naming_ = false;  // false: choosing how many play
    std::vector<std::string> names_;
    TextEntry entry_;
};
