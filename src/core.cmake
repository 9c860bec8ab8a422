# The platform-free core: every layer but the hosts. It links no window,
# audio device, voice, socket or thread library, and builds with em++ as well
# as with GCC.
foreach(layer base rules records sound voice hall play)
  include(${CMAKE_CURRENT_LIST_DIR}/${layer}/${layer}.cmake)
endforeach()

set(ECOPISTA_CORE_LAYERS ecopista_base ecopista_rules ecopista_records ecopista_sound ecopista_voice
    ecopista_hall_protocol ecopista_play)
add_library(ecopista_core INTERFACE)
target_link_libraries(ecopista_core INTERFACE ${ECOPISTA_CORE_LAYERS})
set(core_archives "")
foreach(layer ${ECOPISTA_CORE_LAYERS})
  list(APPEND core_archives $<TARGET_FILE:${layer}>)
endforeach()

# A seeded game played through the rules, built natively and with em++; the
# two must print the same balls and total. It links every object of the core,
# so the wasm build also proves the whole core resolves there.
if(NOT ECOPISTA_FUZZ)
  add_executable(seeded_game tests/core/seeded_game.cpp)
  target_link_libraries(seeded_game PRIVATE ecopista_core)
  target_link_options(seeded_game PRIVATE LINKER:--whole-archive ${core_archives} LINKER:--no-whole-archive)
  set_target_properties(seeded_game PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_TEST_DIR})
  if(EMSCRIPTEN)
    # Unused code is otherwise dropped before undefined symbols are looked
    # for, and a core function the browser cannot link would pass unseen.
    target_link_options(seeded_game PRIVATE -sENVIRONMENT=node -sEXIT_RUNTIME=1 LINKER:--no-gc-sections)
  endif()
endif()

# No core object may reach for a host's library.
if(ECOPISTA_TESTS AND NOT EMSCRIPTEN)
  add_test(NAME core_is_platform_free
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-core.sh ${CMAKE_BINARY_DIR}/compile_commands.json
            ${core_archives})
endif()
