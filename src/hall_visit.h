#pragma once
// A visit to the multiplayer hall: the walk-in, the connection, moving on the
// grid and claiming lanes. A claimed lane is played as a game at the lane;
// the visit (and its connection) lives on beneath it until the game ends.
// Everything runs on the user-interface thread; the hall client posts its
// callbacks there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "activity.h"
#include "nickname_entry.h"

class HallClient;

// Hall grid (columns 0..MP_BOARD_WIDTH west to east, rows 0..MP_BOARD_HEIGHT
// south to north) and the walk-in.
inline constexpr int MP_BOARD_WIDTH = 40;
inline constexpr int MP_BOARD_HEIGHT = 49;
inline const std::vector<int> MP_LANES{10, 15, 20, 25, 30, 40};
inline constexpr int MP_LANE_ROW = 49;
inline constexpr std::pair<int, int> MP_SPAWN{20, 5};
inline constexpr std::pair<int, int> MP_DOOR{20, 0};
inline constexpr int MP_WALK_STEPS = 5;
inline constexpr int MP_WALK_STEP_MS = 380;
// The hall's spoken guide (on entering, on coming back from a lane, H, F1).
extern const char* const MP_HALL_CONTROLS_TEXT;

class HallVisit final : public Activity {
public:
    explicit HallVisit(ActivityContext& context);
    ~HallVisit() override;

    Phase phase() const override { return walking_ ? Phase::walking_to_hall : Phase::in_hall; }
    void key_down(Key key) override;
    // In the hall every key-down counts, held or not, and F1 is the hall's.
    bool filters_keys() const override { return walking_; }
    // The window closes (or the program is told to end) during a visit: the
    // lane in play is given back and the server hears the goodbye, unspoken.
    void window_closing() override;
    // Walking in: where the player is going; in the hall: the hall's guide.
    std::string help_text() const override;

    // From the menu: asks for a nickname the first time, then walks in.
    void begin();
    // lead: said just before the walk's sentence (the nickname just chosen).
    void start_walk(const std::string& nickname, const std::string& lead = "");
    // The game on the claimed lane is over or left.
    void lane_game_over();
    // Leaves the hall for the menu, saying why.
    void disconnect(bool at_door = false, std::optional<std::string> reason = std::nullopt);

    static std::string direction_text(int dx, int dy);

    // What the visit holds; tests place the player and drop the connection.
    const std::optional<std::pair<int, int>>& position() const { return pos_; }
    void set_position(std::pair<int, int> pos) { pos_ = pos; }
    const std::vector<int>& lanes() const { return lanes_; }
    const std::optional<int>& lane_here() const { return lane_here_; }
    const std::shared_ptr<HallClient>& client() const { return client_; }
    void drop_client() { client_.reset(); }
    bool at_lane() const { return at_lane_; }
    const std::optional<int>& current_lane() const { return current_lane_; }
    bool lane_request_pending() const { return pending_lane_; }
    NicknameEntry& nickname_entry() { return nickname_entry_; }

private:
    // Frees the lane in play and sends the goodbye, then drops the connection.
    void say_goodbye();
    void nickname_chosen(const std::optional<std::string>& answer);
    void walk_tick(int step);
    void connect(const std::string& nickname);
    void cancel_walk();
    void handle_message(const nlohmann::ordered_json& msg);
    void try_enter_hall();
    void try_move(int dx, int dy);
    void confirm_enter_lane();
    void on_lane_ok(int lane);
    void on_lane_denied(int lane);
    void announce_position();
    void announce_status();
    void on_status(const nlohmann::ordered_json& lanes);
    void refresh_labels();
    std::string lane_number(int lane) const;
    bool walking_in() const { return is_current() && walking_; }
    bool in_hall() const { return is_current() && !walking_; }

    // Walking in, or (once welcomed) in the hall; only meaningful while the
    // visit is current.
    bool walking_ = true;
    std::shared_ptr<HallClient> client_;
    std::optional<std::pair<int, int>> pos_;
    // Playing a game on a claimed lane.
    bool at_lane_ = false;
    std::optional<int> current_lane_;
    std::vector<int> lanes_;
    std::optional<int> lane_here_;
    bool walk_ready_ = false;
    bool conn_ready_ = false;
    bool pending_lane_ = false;
    std::optional<std::pair<int, int>> lane_wait_pos_;
    NicknameEntry nickname_entry_;
    // Bumped at every walk to the hall; the walk's footsteps belong to the
    // visit they started in.
    std::uint64_t visit_serial_ = 0;
};
