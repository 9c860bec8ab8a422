# The hall server ecopista-hall: its socket-free protocol logic, its Asio
# network layer, and their tests, fuzzer and load benchmark. Boost.Asio is
# used header-only (libboost1.81-dev).
find_package(Boost 1.81 REQUIRED)
find_package(ZLIB REQUIRED)
# The fleet's directory of halls talks to Redis through hiredis (libhiredis-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
add_library(ecopista_hall STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hall_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/halls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_web.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arena_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ws_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agones_client.cpp)
target_include_directories(ecopista_hall PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(ecopista_hall PUBLIC BOOST_ASIO_NO_DEPRECATED)
# The rules unit referees shared games.
target_link_libraries(ecopista_hall PUBLIC ecopista_hall_protocol ecopista_rules Boost::headers ZLIB::ZLIB Threads::Threads
  PkgConfig::HIREDIS)

add_executable(ecopista-hall ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(ecopista-hall PRIVATE ecopista_hall)
install(TARGETS ecopista-hall RUNTIME DESTINATION ${ECOPISTA_HALL_INSTALL_DIR})
# The web edition (built apart by scripts/build-web.sh, with em++) goes
# beside the server as `web/`, the folder it serves by default, when it has
# been built by the time of the install.
set(ECOPISTA_WEB_SITE "${PROJECT_SOURCE_DIR}/build-web/site" CACHE PATH
    "The built web edition installed beside the hall server, when present")
install(DIRECTORY "${ECOPISTA_WEB_SITE}/" DESTINATION ${ECOPISTA_WEB_INSTALL_DIR} OPTIONAL)

ecopista_test(test_hall_server
  SOURCES tests/test_hall_server.cpp tests/test_hall_shared.cpp
  LIBS ecopista_hall)

ecopista_test(test_hall_ws
  SOURCES tests/test_hall_ws.cpp
  LIBS ecopista_hall ZLIB::ZLIB)

# A fleet of three servers and a real redis-server, all on loopback.
ecopista_test(test_hall_fleet
  SOURCES tests/hall/test_hall_fleet.cpp
  LIBS ecopista_hall)
if(TARGET test_hall_fleet)
  target_compile_definitions(test_hall_fleet PRIVATE ECOPISTA_HALL_BINARY="$<TARGET_FILE:ecopista-hall>")
  add_dependencies(test_hall_fleet ecopista-hall)
endif()

# The Agones SDK client against a stand-in sidecar, in-process and through
# the server program itself.
ecopista_test(test_agones
  SOURCES tests/hall/test_agones.cpp
  LIBS ecopista_hall)
if(TARGET test_agones)
  target_compile_definitions(test_agones PRIVATE ECOPISTA_HALL_EXE="$<TARGET_FILE:ecopista-hall>")
  add_dependencies(test_agones ecopista-hall)
endif()

ecopista_fuzz(hall_session
  SOURCES fuzz/fuzz_hall_session.cpp
  LIBS ecopista_hall)

# Load generator for the hall server and redis-server alike (a plain program,
# run by bench/hall_load.sh; it reports figures and never judges them).
if(ECOPISTA_BENCH)
  add_executable(hall_load bench/hall_load.cpp)
  target_link_libraries(hall_load PRIVATE Boost::headers Threads::Threads)
  target_compile_definitions(hall_load PRIVATE BOOST_ASIO_NO_DEPRECATED)
  set_target_properties(hall_load PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_BENCH_DIR})
  # The fleet's figures: ten servers and a Redis on loopback (bench/hall_fleet.sh).
  add_executable(hall_fleet bench/hall_fleet.cpp)
  target_link_libraries(hall_fleet PRIVATE ecopista_hall)
  set_target_properties(hall_fleet PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_BENCH_DIR})
  add_dependencies(hall_fleet ecopista-hall)
endif()

# The example nginx configuration in docs/, run on loopback in front of the
# hall with a throwaway certificate, checked over https and wss by a small
# Beast client.
if(ECOPISTA_TESTS)
  find_package(OpenSSL REQUIRED)
  add_executable(hall_wss_probe tests/hall_wss_probe.cpp)
  target_link_libraries(hall_wss_probe PRIVATE Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  target_compile_definitions(hall_wss_probe PRIVATE BOOST_ASIO_NO_DEPRECATED)
  set_target_properties(hall_wss_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_TEST_DIR})
  add_test(NAME HallProxy.PageAndHallThroughNginxWithTls
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-proxy.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(HallProxy.PageAndHallThroughNginxWithTls PROPERTIES TIMEOUT 120)
endif()
