#pragma once
// A visit to the multiplayer hall: the walk-in, the connection, moving on the
// grid and claiming lanes. A claimed lane is played as a game at the lane;
// the visit (and its connection) lives on beneath it until the game ends.
// Everything runs on the user-interface thread; the hall client posts its
// callbacks there.
//
// A server that knows shared play greets with the player's own number
// (`you`); only then does the visit send its steps, its lane's marks and
// requests to join, so an older server never hears a type it does not know.
// A server of several halls lets the player choose one at the end of the
// walk; with one hall, or an older server, the player walks straight in.
// A server of a fleet also lists the halls of its other servers; entering
// one of those moves the visit there: it closes, connects to the address the
// server gave and greets with the seat's ticket. A move that fails comes back
// to the first server's list, never to a dead end.
// The others in the hall are heard coming and going (unless the player turned
// that chatter off), their footsteps are heard where they walk, and a lane's
// holder can let others join and start a game shared by the lane's party.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hall/hall_protocol.h"
#include "play/activity.h"
#include "play/hall_chatter.h"
#include "play/lane_game.h"
#include "play/nickname_entry.h"

class HallClient;

// The hall's grid as the game walks it: the hall protocol's one grid
// (src/hall), under the names the play layer uses.
inline constexpr int MP_BOARD_WIDTH = hall::HALL_MAX_X;
inline constexpr int MP_BOARD_HEIGHT = hall::HALL_MAX_Y;
inline const std::vector<int>& MP_LANES = hall::DEFAULT_LANES;
inline constexpr int MP_LANE_ROW = hall::HALL_LANE_ROW;
inline constexpr std::pair<int, int> MP_SPAWN{hall::HALL_SPAWN_X, hall::HALL_SPAWN_Y};
inline constexpr std::pair<int, int> MP_DOOR{hall::HALL_DOOR_X, hall::HALL_DOOR_Y};
// The walk-in.
inline constexpr int MP_WALK_STEPS = 5;
inline constexpr int MP_WALK_STEP_MS = 380;
// The hall's spoken guide (on entering, on coming back from a lane, H, F1).
extern const char* const MP_HALL_CONTROLS_TEXT;

// Others' footsteps: at most this loud (the player's own are 0.18), fading
// to nothing past the server's footstep range; and the cells within which C
// names who stands near.
inline constexpr double MP_OTHERS_STEP_GAIN = 0.15;
inline constexpr int MP_NEARBY_CELLS = 5;
// A request to join that the holder has not answered is dropped after this
// long, as the server drops it (seconds).
inline constexpr double MP_JOIN_ASK_TIMEOUT = 30.0;
// The server answers J's start of a shared game within a round trip; past
// this (ms) it is taken as lost and J may ask again.
inline constexpr int MP_BEGIN_ANSWER_MS = 10000;
// A move to another server of the fleet that has not let the player in by
// then (connected, greeted and in the hall) is given up (ms). A fleet's
// ticket holds the seat only a few seconds more than this.
inline constexpr int MP_MOVE_ANSWER_MS = 10000;

class HallVisit final : public Activity, private HallLink {
public:
    explicit HallVisit(ActivityContext& context);
    ~HallVisit() override;

    Phase phase() const override {
        if (!walking_) return Phase::in_hall;
        return choosing_ ? Phase::choosing_hall : Phase::walking_to_hall;
    }
    void key_down(Key key) override;
    // In the hall every key-down counts, held or not, and F1 is the hall's.
    bool filters_keys() const override { return walking_; }
    // The host closes (or the program is told to end) during a visit: the
    // lane in play is given back and the server hears the goodbye, unspoken.
    void host_closing() override;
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
    // Shared play: this player's number (from a server that knows it), the
    // others in the hall by number, the party of the lane it is in, and
    // whether it asked to join a lane and awaits the answer.
    struct Other {
        std::string name;
        int x = MP_SPAWN.first;
        int y = MP_SPAWN.second;
        std::optional<int> lane;
    };
    const std::optional<int>& self() const { return self_; }
    const std::map<int, Other>& others() const { return others_; }
    const std::optional<hall::LaneParty>& party() const { return party_; }
    bool join_pending() const { return join_pending_.has_value(); }
    bool shared_playing() const { return shared_playing_; }
    NicknameEntry& nickname_entry() { return nickname_entry_; }
    // The halls offered (by a server that knows halls), the one the choice
    // stands on, and the name of the hall entered when there was a choice.
    const std::optional<std::vector<hall::HallInfo>>& halls() const { return halls_; }
    std::size_t hall_index() const { return hall_index_; }
    const std::optional<std::string>& hall_name() const { return hall_name_; }
    // A move to another server under way: where the player is going.
    const std::optional<hall::HallElsewhere>& moving() const { return moving_; }
    // What an entry of the choice says: "Salón 2: 14 jugadores, 3 carriles
    // libres"; with `name_server`, its server too ("Salón 2 del servidor
    // sur: ...").
    static std::string hall_entry_text(const hall::HallInfo& info, bool name_server = false);
    // A hall as the player hears it named: "Salón 2", "Salón 2 del servidor
    // sur".
    static std::string place_text(const std::string& hall, const std::string& server);

private:
    // The walk-in, the connection and the grid (hall_visit.cpp).
    // Frees the lane in play and sends the goodbye, then drops the connection.
    void say_goodbye();
    // Says goodbye, forgets the hall and goes to the menu after `text`.
    void end_visit(const std::string& text, bool interrupt);
    // The start sent by J is answered (or no longer awaited).
    void begin_answered();
    void nickname_chosen(const std::optional<std::string>& answer);
    void walk_tick(int step);
    void connect(const std::string& nickname);
    // Opens the visit's connection: to the settings' hall, or to `address`
    // with the `ticket` of a move to another server.
    void open_connection(const std::optional<std::string>& address, const std::string& ticket);
    void cancel_walk();
    void handle_message(const nlohmann::ordered_json& msg);
    void try_enter_hall();
    void try_move(int dx, int dy);
    void announce_position();
    void announce_status();
    void on_status(const nlohmann::ordered_json& lanes);
    void refresh_labels();
    std::string lane_number(int lane) const;

    // The choice of hall (hall_visit_halls.cpp).
    void on_halls(std::vector<hall::HallInfo> halls);
    // The welcome has come: straight in (an older server, or one hall), or
    // the choice once the walk is over.
    void after_welcome();
    // The list after the greeting is in: the choice, or the one hall.
    void offer_halls();
    void open_hall_choice();
    void hall_choice_key(Key key);
    void show_hall_list();
    void on_hall_entered(const hall::HallEntered& entered);
    void on_hall_denied(const hall::HallDenied& denied);
    // The moves to another server of the fleet.
    void on_hall_elsewhere(const hall::HallElsewhere& where);
    // Gives up the move after `text` and reconnects to the first server.
    void move_failed(const std::string& text);
    void end_move();
    // The entry of the choice at `index`, its server named when another
    // entry has the same name.
    std::string choice_entry_text(std::size_t index) const;
    // "Estás en el Salón 2. " after a choice; empty otherwise.
    std::string where_text() const;

    // The others in the hall (hall_visit_news.cpp).
    void on_you(int self);
    void on_roster(const std::vector<hall::HallPlayer>& players);
    void on_presence(const hall::PresenceEvent& event);
    void on_footstep(const hall::Footstep& step);

    // Lanes and parties (hall_visit_lanes.cpp).
    void confirm_enter_lane();
    void on_lane_ok(int lane);
    void on_lane_denied(int lane);
    // Starts the game alone on a lane this player now holds.
    void play_lane(int lane, const std::string& sentence);
    void on_join_asked(const hall::JoinAsked& asked);
    void on_join_refused(const hall::JoinRefused& refused);
    void on_lane_party(const hall::LaneParty& party);
    void on_shared_start(const hall::SharedStart& start);
    // Passes the server's word on a shared game to the game at the lane.
    void on_shared_message(const std::string& type, const nlohmann::ordered_json& msg);
    void ask_to_join();
    // The holder of `lane` as far as the visit knows.
    std::optional<int> holder_of(int lane) const;
    void speak_next_join_ask();
    void drop_stale_join_asks();
    // HallLink: the game on this player's lane.
    bool lane_key(Key key) override;
    void lane_event(const std::string& event, std::optional<int> score) override;
    void shared_throw(const SharedThrow& ball) override;
    void shared_unanswered() override;
    void leave_shared() override;
    std::string lane_help() const override;
    std::string party_after_game() const override;
    // This player is in the party of the lane it plays on.
    bool in_lane_party() const;
    // The name of a member of the party, "" for none.
    std::string member_name(int player) const;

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

    // The list asked with the greeting: a server that knows halls answers
    // it before its welcome, an older one with an error or not at all.
    bool list_asked_ = false;
    // The list asked again once greeted, and not answered yet.
    bool relist_asked_ = false;
    std::optional<std::vector<hall::HallInfo>> halls_;
    // Welcomed by a server of several halls: the choice opens once the walk
    // is over, and stays open until a hall lets the player in.
    bool choice_ready_ = false;
    bool choosing_ = false;
    std::size_t hall_index_ = 0;
    bool hall_asked_ = false;  // enter_hall sent and not answered yet
    std::optional<std::string> hall_name_;
    // The nickname greeted with, for the connections of a move.
    std::string nickname_;
    std::optional<hall::HallElsewhere> moving_;
    Scheduler::TaskId move_timer_ = Scheduler::kNoTask;
    // A move failed: the first server's list is offered even with one hall,
    // so the player is not sent round the same failed move again.
    bool move_failed_ = false;

    std::optional<int> self_;
    std::map<int, Other> others_;
    std::optional<hall::LaneParty> party_;
    // Requests to join this holder's lane, oldest first, with when they came.
    std::vector<std::pair<hall::JoinAsked, double>> join_asks_;
    // The lane this player asked to join.
    std::optional<int> join_pending_;
    // A shared game is under way on current_lane_; and one was played there
    // (the lane is given back by leaving its party, not by leave_lane).
    bool shared_playing_ = false;
    bool lane_was_shared_ = false;
    // Pending while a start sent by J has not been answered: a second J must
    // not send another, which the server would answer with an error line.
    Scheduler::TaskId begin_timer_ = Scheduler::kNoTask;
    // The lane whose party this player last left; its later party news is
    // stale.
    std::optional<int> left_party_lane_;
    // The others' presence news, in the hall and at a lane of it alike.
    HallChatter chatter_;
};
