# The rules unit: tables, roll physics, scoring, game state and descriptions.
# Standard library and the core seams only.
add_library(ecopista_game STATIC
  src/game_tables.cpp
  src/game_physics.cpp
  src/game_scoring.cpp
  src/game_state.cpp
  src/game_describe.cpp)
target_include_directories(ecopista_game PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_game PUBLIC ecopista_core)

ecopista_test(test_game
  SOURCES
    tests/test_game.cpp
    tests/test_game_physics.cpp
    tests/test_game_scoring.cpp
    tests/test_game_state.cpp
    tests/test_game_difficulty.cpp
  LIBS ecopista_game)

# Pins per first ball and strike rate per style and lane condition, from
# seeded rolls. A plain tool, not a timing benchmark.
if(ECOPISTA_BENCH)
  add_executable(physics_distribution bench/physics_distribution.cpp)
  target_link_libraries(physics_distribution PRIVATE ecopista_game)
  set_target_properties(physics_distribution PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_BENCH_DIR})
endif()

# The difficulty levels: first balls by swing error and whole games by a
# simulated player per timing error, from seeded rolls. A tuning aid.
if(ECOPISTA_BENCH)
  add_executable(difficulty_simulation bench/difficulty_simulation.cpp)
  target_link_libraries(difficulty_simulation PRIVATE ecopista_game)
  set_target_properties(difficulty_simulation PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_BENCH_DIR})
endif()
