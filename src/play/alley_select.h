#pragma once
// Choosing the alley of a single game, a league series or a game of several
// players among those unlocked; with only one unlocked the game starts at
// once.

#include <string>
#include <vector>

#include "play/activity.h"
#include "rules/game.h"

class AlleySelect final : public Activity {
public:
    explicit AlleySelect(ActivityContext& context) : Activity(context) {}

    Phase phase() const override { return Phase::alley_select; }
    void key_down(Key key) override;
    std::string help_text() const override;

    // league: the chosen alley starts a league series, not a single game.
    void begin(bool league);
    // The chosen alley starts a game of these players taking turns.
    void begin_players(const std::vector<std::string>& names);

    const std::vector<const BowlingAlley*>& options() const { return options_; }
    int selected() const { return index_; }

private:
    void show(const std::vector<const BowlingAlley*>& unlocked);
    std::string option_text(int index) const;
    void show_list();
    void move(int delta);
    void confirm();
    void start(const BowlingAlley& alley);

    void open();

    bool league_ = false;
    std::vector<std::string> players_;  // empty unless a game of several
    std::vector<const BowlingAlley*> options_;
    int index_ = 0;
};
