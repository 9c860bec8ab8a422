#pragma once
// Practice: throws against a chosen target (the full rack, a single pin or a
// known split) with the practice's own equipment and aim, at the player's
// difficulty level. Nothing is scored, saved or awarded; every throw starts
// again from the whole target. At the levels where the ball is aimed at the
// pins left, the aim bell leads towards the target while ready to throw.

#include "play/activity.h"
#include "play/lane_throw.h"
#include "rules/game.h"

class Practice final : public Activity, private Bowler {
public:
    explicit Practice(ActivityContext& context);

    Phase phase() const override { return throw_.phase(); }
    void key_down(Key key) override { throw_.key_down(key); }
    std::string help_text() const override;
    void leave() override {
        throw_.abandon();
        throw_.stop_beacon();
    }
    void host_closing() override { throw_.stop_beacon(); }

    void show();

    const BallStyle& style() const { return *style_; }
    const BallWeight& weight() const { return *weight_; }
    int aim() const { return aim_; }
    const PracticeTarget& target() const { return *target_; }
    const LaneThrow& lane_throw() const { return throw_; }

private:
    // Bowler
    const BallStyle& ball_style() const override { return *style_; }
    const BallWeight& ball_weight() const override { return *weight_; }
    void release(double swing_error) override;
    void refresh_labels() override;
    void leave_lane() override { ctx.host.show_menu(true); }
    void announce_status() override;
    void adjust_aim(int delta) override;
    void reset_aim() override;
    void cycle_style() override;
    void cycle_weight() override;
    void cycle_target() override;
    void before_charge() override { throw_.stop_beacon(); }

    // The aim bell, at the levels where the ball is aimed at the target.
    void start_beacon();

    void land_shot(const PracticeRollResult& result);
    void announce_shot(const PracticeRollResult& result);

    LaneThrow throw_;
    const BallStyle* style_;
    const BallWeight* weight_;
    int aim_ = 0;
    const PracticeTarget* target_;
};
