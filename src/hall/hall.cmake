# The hall protocol's wire code (messages, their checks and their JSON lines),
# shared by the game and the hall server. Standard library and nlohmann-json.
add_library(ecopista_hall_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/hall_protocol.cpp)
target_include_directories(ecopista_hall_protocol PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_hall_protocol PUBLIC ecopista_base nlohmann_json::nlohmann_json)

ecopista_fuzz(mp_lines
  SOURCES fuzz/fuzz_mp_lines.cpp
  LIBS ecopista_hall_protocol)

ecopista_test(test_hall_messages
  SOURCES tests/hall/test_hall_messages.cpp tests/hall/test_hall_move_messages.cpp
  LIBS ecopista_hall_protocol)
