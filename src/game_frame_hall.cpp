// The multiplayer hall: the walk-in, the connection, moving on the grid and
// claiming lanes.

#include "game_frame.h"

#include "multiplayer_client.h"

void GameFrame::begin_multiplayer_flow() {}  // not built yet
void GameFrame::start_mp_walk(const std::string&) {}  // not built yet
void GameFrame::_mp_walk_tick(int) {}  // not built yet
void GameFrame::_mp_connect(const std::string&) {}  // not built yet
void GameFrame::_mp_cancel_walk() { show_menu(true); }  // not built yet
void GameFrame::_handle_mp_message(const nlohmann::ordered_json&) {}  // not built yet
void GameFrame::_mp_try_enter_hall() {}  // not built yet
void GameFrame::_mp_finish_lane_game() { show_menu(true); }  // not built yet
void GameFrame::_mp_disconnect(bool, std::optional<std::string>) { show_menu(true); }  // not built yet
void GameFrame::_mp_hall_key_down(int) {}  // not built yet
void GameFrame::_mp_try_move(int, int) {}  // not built yet
void GameFrame::_mp_confirm_enter_lane() {}  // not built yet
void GameFrame::_mp_on_lane_ok(int) {}  // not built yet
void GameFrame::_mp_on_lane_denied(int) {}  // not built yet
void GameFrame::_mp_announce_position() {}  // not built yet
void GameFrame::_mp_announce_status() {}  // not built yet
void GameFrame::_mp_on_status(const nlohmann::ordered_json&) {}  // not built yet
double GameFrame::_mp_pan(int) { return 0.0; }  // not built yet
std::string GameFrame::_mp_lane_number(int) const { return {}; }  // not built yet
std::string GameFrame::_mp_direction_text(int, int) { return {}; }  // not built yet
