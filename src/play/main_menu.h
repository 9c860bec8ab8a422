#pragma once
// The main menu: the hub every activity starts from and returns to.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "play/activity.h"

// Entry keys of the main menu, in order, with their texts (the texts of the
// bumpers and difficulty entries are built live from the settings).
extern const std::vector<std::pair<std::string, std::string>> MENU_ITEMS;

class MainMenu final : public Activity {
public:
    explicit MainMenu(ActivityContext& context) : Activity(context) {}

    Phase phase() const override { return Phase::menu; }
    void key_down(Key key) override;
    std::string help_text() const override;

    // intro: also say how the menu is used, before the first entry.
    void show(bool intro);

    int selected() const { return index_; }
    std::string item_text(int index) const;

private:
    void show_list();
    void move(int delta);
    void activate();
    void toggle_bumpers();
    void cycle_difficulty();

    int index_ = 0;
};
