#pragma once
// The page's host of the activities: GameHost with the page's panel, and an
// end of the game that leaves the page open (a page cannot close itself).

#include <map>
#include <string>

#include "play/game_host.h"

class WebHost final : public GameHost {
public:
    explicit WebHost(HostServices services) : GameHost(std::move(services)) {}

    void quit() override;
    bool ended() const { return ended_; }

protected:
    void panel_changed() override;

private:
    // What the page shows now, so only changes reach it.
    std::map<std::string, std::string> shown_;
    std::string shown_list_;
    bool ended_ = false;
};
