# Multiplayer: the game's hall client, the wire code it shares with the hall
# server, the server program ecopista-hall, and their tests, fuzzers and load
# benchmark.
find_package(nlohmann_json 3.10 REQUIRED)

add_library(ecopista_multiplayer STATIC
  src/hall_protocol.cpp
  src/multiplayer_client.cpp)
target_include_directories(ecopista_multiplayer PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_multiplayer PUBLIC ecopista_core nlohmann_json::nlohmann_json Threads::Threads)

# The server's protocol logic (socket-free) and its Asio network layer.
# Asio is header-only (libasio-dev), used without Boost.
add_library(ecopista_hall STATIC
  server/hall_request.cpp
  server/hall_session.cpp
  server/hall_play.cpp
  server/hall_server.cpp)
target_include_directories(ecopista_hall PUBLIC ${PROJECT_SOURCE_DIR}/server)
target_compile_definitions(ecopista_hall PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
# The rules unit referees shared games.
target_link_libraries(ecopista_hall PUBLIC ecopista_multiplayer ecopista_game Threads::Threads)

add_executable(ecopista-hall server/main.cpp)
target_link_libraries(ecopista-hall PRIVATE ecopista_hall)
install(TARGETS ecopista-hall RUNTIME DESTINATION ${ECOPISTA_INSTALL_DIR})

ecopista_test(test_multiplayer_client
  SOURCES tests/test_multiplayer_client.cpp
  LIBS ecopista_multiplayer ecopista_hall)
ecopista_test(test_hall_server
  SOURCES tests/test_hall_server.cpp tests/test_hall_messages.cpp tests/test_hall_shared.cpp
  LIBS ecopista_hall)

ecopista_fuzz(mp_lines
  SOURCES fuzz/fuzz_mp_lines.cpp
  LIBS ecopista_multiplayer)
ecopista_fuzz(hall_session
  SOURCES fuzz/fuzz_hall_session.cpp
  LIBS ecopista_hall)

# Load generator for the hall server and redis-server alike (a plain program,
# run by bench/hall_load.sh; it reports figures and never judges them).
if(ECOPISTA_BENCH)
  add_executable(hall_load bench/hall_load.cpp)
  target_link_libraries(hall_load PRIVATE Threads::Threads)
  set_target_properties(hall_load PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_BENCH_DIR})
endif()
