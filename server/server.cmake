# The hall server ecopista-hall: its socket-free protocol logic, its Asio
# network layer, and their tests, fuzzer and load benchmark. Boost.Asio is
# used header-only (libboost1.81-dev).
find_package(Boost 1.81 REQUIRED)
add_library(ecopista_hall STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hall_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_play.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_server.cpp)
target_include_directories(ecopista_hall PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(ecopista_hall PUBLIC BOOST_ASIO_NO_DEPRECATED)
# The rules unit referees shared games.
target_link_libraries(ecopista_hall PUBLIC ecopista_hall_protocol ecopista_rules Boost::headers Threads::Threads)

add_executable(ecopista-hall ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(ecopista-hall PRIVATE ecopista_hall)
install(TARGETS ecopista-hall RUNTIME DESTINATION ${ECOPISTA_INSTALL_DIR})

ecopista_test(test_hall_server
  SOURCES tests/test_hall_server.cpp tests/test_hall_messages.cpp tests/test_hall_shared.cpp
  LIBS ecopista_hall)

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
