# The activities: the Activity base and its context, every activity (menu,
# games at the lane, practice, calibration, sound school, read-outs, options,
# the hall visit), commentary, text helpers, the hall's news and the
# HallClient seam. They reach the world only through the seams of the other
# core layers, so any host can run them.
add_library(ecopista_play STATIC
  ${CMAKE_CURRENT_LIST_DIR}/activity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frontend_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commentary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/readouts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alley_select.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lane_throw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lane_game.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lane_game_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lane_game_league.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lane_game_turns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lane_game_shared.cpp
  ${CMAKE_CURRENT_LIST_DIR}/practice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/calibration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound_school.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nickname_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_chatter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_visit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_visit_halls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_visit_news.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_visit_lanes.cpp)
target_include_directories(ecopista_play PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_play PUBLIC
  ecopista_rules ecopista_records ecopista_sound ecopista_voice ecopista_hall_protocol ecopista_base)

# The activities driven through a GameHost of the tests' own (no window):
# they build and run in a build of the core alone.
ecopista_test(test_activities
  SOURCES
    tests/play/test_game_host.cpp
    tests/play/test_calibration.cpp
    tests/play/test_difficulty.cpp
    tests/play/test_lane_game.cpp
    tests/play/test_hall_visit.cpp
    tests/play/test_options_menu.cpp
    tests/play/test_pacing.cpp
    tests/play/test_player_setup.cpp
    tests/play/test_practice.cpp
    tests/play/test_readouts.cpp
    tests/play/test_sound_school.cpp
  LIBS ecopista_play)
ecopista_test(test_hall_chatter
  SOURCES tests/play/test_hall_chatter.cpp
  LIBS ecopista_play)
