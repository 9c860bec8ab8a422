# The rules unit: tables, roll physics, scoring, game state and descriptions.
# Standard library only.
add_library(ecopista_rules STATIC
  ${CMAKE_CURRENT_LIST_DIR}/game_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_physics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_scoring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_describe.cpp)
target_include_directories(ecopista_rules PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_rules PUBLIC ecopista_base)
ecopista_test(test_game
  SOURCES
    tests/test_game.cpp
    tests/test_game_physics.cpp
    tests/test_game_scoring.cpp
    tests/test_game_state.cpp
    tests/test_game_difficulty.cpp
  LIBS ecopista_rules)

# Pins per first ball and strike rate per style and lane condition, and whole
# games by a simulated player per timing error, from seeded rolls. Tuning
# aids, not timing benchmarks.
if(ECOPISTA_BENCH)
  foreach(tool physics_distribution difficulty_simulation)
    add_executable(${tool} bench/${tool}.cpp)
    target_link_libraries(${tool} PRIVATE ecopista_rules)
    set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_BENCH_DIR})
  endforeach()
endif()
