# End-to-end tests of the installed game under a private Xvfb, a private
# speech-dispatcher and SDL's disk audio driver, and the program that measures
# its start-up, key-to-sound latency, idle CPU and memory. Both install the
# current build with `cmake --install`, so they need the game and the hall
# server built first.
#
# The hall server's fragment is read after this one; the targets are looked
# up once the whole project has been read.
if(NOT (ECOPISTA_TESTS OR ECOPISTA_BENCH))
  return()
endif()
function(ecopista_e2e_targets)
  if(NOT TARGET ecopista OR NOT TARGET ecopista-hall OR NOT TARGET ecopista_speechd_harness)
    message(STATUS "e2e: needs the frontend, multiplayer and speech units; skipped")
    return()
  endif()
  find_package(nlohmann_json REQUIRED)

  # Timed key presses go through XTEST from the test process itself.
  find_package(X11)
  if(NOT X11_FOUND OR NOT X11_Xtst_FOUND)
    message(STATUS "e2e: needs X11 with XTEST (libx11-dev, libxtst-dev); skipped")
    return()
  endif()
  add_library(ecopista_e2e_harness STATIC tests/test_e2e_harness.cpp)
  target_include_directories(ecopista_e2e_harness PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(ecopista_e2e_harness PUBLIC ecopista_speechd_harness X11::X11 X11::Xtst Threads::Threads)
  target_compile_definitions(ecopista_e2e_harness PRIVATE
    ECOPISTA_E2E_BUILD_DIR="${CMAKE_BINARY_DIR}"
    ECOPISTA_E2E_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ECOPISTA_E2E_INSTALL_DIR="${ECOPISTA_INSTALL_DIR}"
    ECOPISTA_E2E_CMAKE="${CMAKE_COMMAND}")
  add_dependencies(ecopista_e2e_harness ecopista ecopista-hall ecopista_sounds)

  ecopista_test(test_e2e
    SOURCES tests/test_e2e.cpp
    LIBS ecopista_e2e_harness nlohmann_json::nlohmann_json
    LABELS e2e)

  # The figures time each key press they send through the harness's XTEST.
  if(ECOPISTA_BENCH)
    add_executable(e2e_figures bench/e2e_figures.cpp)
    target_link_libraries(e2e_figures PRIVATE ecopista_e2e_harness Threads::Threads)
    target_include_directories(e2e_figures PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    set_target_properties(e2e_figures PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_BENCH_DIR})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ecopista_e2e_targets)
