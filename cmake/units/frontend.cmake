# The front end: the activities (one wx-free class each, over the rules,
# records and hall client), the window that hosts them (GameFrame) with the wx
# scheduler, the executable `ecopista` and the test program test_frontend.
find_package(wxWidgets REQUIRED COMPONENTS core base)
find_package(nlohmann_json REQUIRED)

# No wx here: another host could run the same activities.
add_library(ecopista_activities STATIC
  src/activity.cpp
  src/message_log.cpp
  src/options.cpp
  src/options_menu.cpp
  src/frontend_text.cpp
  src/commentary.cpp
  src/readouts.cpp
  src/main_menu.cpp
  src/alley_select.cpp
  src/text_entry.cpp
  src/player_setup.cpp
  src/lane_throw.cpp
  src/lane_game.cpp
  src/lane_game_turns.cpp
  src/lane_game_shared.cpp
  src/practice.cpp
  src/calibration.cpp
  src/sound_school.cpp
  src/nickname_entry.cpp
  src/hall_visit.cpp)
target_include_directories(ecopista_activities PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The other units' libraries are looked up when the build is generated, so
# this fragment does not depend on the order in which fragments are read.
target_link_libraries(ecopista_activities PUBLIC
  ecopista_core
  $<TARGET_NAME_IF_EXISTS:ecopista_game>
  $<TARGET_NAME_IF_EXISTS:ecopista_records>
  $<TARGET_NAME_IF_EXISTS:ecopista_multiplayer>
  nlohmann_json::nlohmann_json
  Threads::Threads)

add_library(ecopista_frontend STATIC src/game_frame.cpp src/wx_scheduler.cpp)
target_include_directories(ecopista_frontend PUBLIC ${PROJECT_SOURCE_DIR}/src)
# wx headers are not ours to keep warning-free under -Wshadow/-Werror.
target_include_directories(ecopista_frontend SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(ecopista_frontend PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(ecopista_frontend PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(ecopista_frontend PUBLIC ecopista_activities ${wxWidgets_LIBRARIES} Threads::Threads)

add_executable(ecopista src/main.cpp)
# Only the program needs the real sound engine and voice; the tests use doubles.
target_link_libraries(ecopista PRIVATE ecopista_frontend ecopista_audio ecopista_speech)
install(TARGETS ecopista RUNTIME DESTINATION ${ECOPISTA_INSTALL_DIR})

file(GLOB ECOPISTA_FRONTEND_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/test_frontend*.cpp)
# The test fixture waits for the X display with Xlib before wx opens it.
find_package(X11 REQUIRED)
ecopista_test(test_frontend
  SOURCES ${ECOPISTA_FRONTEND_TESTS}
  LIBS ecopista_frontend X11::X11)
