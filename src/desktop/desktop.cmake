# The Linux desktop edition: the wx window and its scheduler, the SDL2_mixer
# backend, the speech-dispatcher voice, the TCP hall client, stop signals and
# `main`, over the core; with the tests that need those libraries.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2_MIXER REQUIRED IMPORTED_TARGET SDL2_mixer)
pkg_check_modules(SPEECHD REQUIRED IMPORTED_TARGET speech-dispatcher)
find_package(wxWidgets REQUIRED COMPONENTS core base)

add_library(ecopista_sdl_mixer STATIC ${CMAKE_CURRENT_LIST_DIR}/audio_sdl_mixer.cpp)
target_link_libraries(ecopista_sdl_mixer PUBLIC ecopista_sound PRIVATE PkgConfig::SDL2_MIXER)
add_dependencies(ecopista_sdl_mixer ecopista_sounds)

# The same backend as a module the game loads on its sound worker, so that
# SDL2_mixer's libraries are not loaded before the first word. Only its entry
# point is exported; it is installed beside the game, or in the system
# layout under lib/games/ecopista.
add_library(ecopista_sdl_mixer_module MODULE ${CMAKE_CURRENT_LIST_DIR}/audio_sdl_mixer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdl_mixer_entry.cpp)
target_include_directories(ecopista_sdl_mixer_module PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_sdl_mixer_module PRIVATE PkgConfig::SDL2_MIXER)
set_target_properties(ecopista_sdl_mixer_module PROPERTIES
  OUTPUT_NAME ecopista-sdl-mixer PREFIX lib
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(ecopista_sdl_mixer_module PRIVATE -Wl,--no-undefined)
install(TARGETS ecopista_sdl_mixer_module LIBRARY DESTINATION ${ECOPISTA_MODULE_INSTALL_DIR})

add_library(ecopista_sdl_mixer_loader STATIC ${CMAKE_CURRENT_LIST_DIR}/sdl_mixer_module.cpp)
target_link_libraries(ecopista_sdl_mixer_loader PUBLIC ecopista_sound PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(ecopista_sdl_mixer_loader ecopista_sdl_mixer_module)

add_library(ecopista_speech STATIC ${CMAKE_CURRENT_LIST_DIR}/speech.cpp)
target_link_libraries(ecopista_speech PUBLIC ecopista_voice PRIVATE PkgConfig::SPEECHD Threads::Threads)

add_library(ecopista_net STATIC ${CMAKE_CURRENT_LIST_DIR}/multiplayer_client.cpp)
target_link_libraries(ecopista_net PUBLIC ecopista_hall_protocol Threads::Threads)

add_library(ecopista_stop_signals STATIC ${CMAKE_CURRENT_LIST_DIR}/stop_signals.cpp)
target_include_directories(ecopista_stop_signals PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_stop_signals PUBLIC Threads::Threads)

add_library(ecopista_frontend STATIC ${CMAKE_CURRENT_LIST_DIR}/game_frame.cpp ${CMAKE_CURRENT_LIST_DIR}/wx_scheduler.cpp)
# wx headers are not ours to keep warning-free under -Wshadow/-Werror.
target_include_directories(ecopista_frontend SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(ecopista_frontend PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(ecopista_frontend PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(ecopista_frontend PUBLIC ecopista_core ecopista_net ${wxWidgets_LIBRARIES} Threads::Threads)

add_executable(ecopista ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(ecopista PRIVATE ecopista_frontend ecopista_file_store ecopista_sdl_mixer_loader ecopista_speech ecopista_stop_signals)
install(TARGETS ecopista RUNTIME DESTINATION ${ECOPISTA_GAME_INSTALL_DIR})

# The engine on the real mixer, over the shipped recordings.
ecopista_test(test_audio_sdl
  SOURCES tests/test_audio_sdl.cpp
  LIBS ecopista_sdl_mixer ecopista_sdl_mixer_loader PkgConfig::SDL2_MIXER)
if(TARGET test_audio_sdl)
  target_compile_definitions(test_audio_sdl PRIVATE
    ECOPISTA_SDL_MIXER_MODULE_DIR="$<TARGET_FILE_DIR:ecopista_sdl_mixer_module>")
endif()
ecopista_bench(bench_audio
  SOURCES bench/bench_audio.cpp
  LIBS ecopista_sdl_mixer)
foreach(target test_audio_sdl bench_audio)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE ECOPISTA_SOUNDS_DIR="${PROJECT_SOURCE_DIR}/sounds")
  endif()
endforeach()

ecopista_test(test_stop_signals
  SOURCES tests/test_stop_signals.cpp
  LIBS ecopista_stop_signals)

ecopista_test(test_multiplayer_client
  SOURCES tests/test_multiplayer_client.cpp
  LIBS ecopista_net ecopista_hall)

if(ECOPISTA_TESTS)
  # A private speech-dispatcher that captures what is spoken, for the voice's
  # tests and the end-to-end tests of the whole program; its timed voice
  # sleeps as long as ecopista_speech_seconds prints.
  add_executable(ecopista_speech_seconds tests/support/speech_seconds.cpp)
  target_link_libraries(ecopista_speech_seconds PRIVATE ecopista_voice)
  set_target_properties(ecopista_speech_seconds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ECOPISTA_TEST_DIR})

  add_library(ecopista_speechd_harness STATIC tests/support/speechd_harness.cpp)
  target_include_directories(ecopista_speechd_harness PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(ecopista_speechd_harness PRIVATE
    ECOPISTA_START_SPEECHD_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/start-speechd.sh"
    ECOPISTA_ESPEAK_SECONDS_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/espeak-seconds.sh"
    ECOPISTA_SPEECH_SECONDS_TOOL="$<TARGET_FILE:ecopista_speech_seconds>")
  add_dependencies(ecopista_speechd_harness ecopista_speech_seconds)

  ecopista_test(test_speech
    SOURCES tests/test_speech.cpp
    LIBS ecopista_speech ecopista_speechd_harness)
endif()

# What only the window adds to the host: its panel, its layout and its key
# codes. The fixture waits for the X display with Xlib before wx opens it.
if(ECOPISTA_TESTS)
  find_package(X11 REQUIRED)
endif()
ecopista_test(test_game_frame
  SOURCES tests/desktop/test_game_frame.cpp tests/desktop/test_game_frame_layout.cpp
  LIBS ecopista_frontend X11::X11)

# Two players' hosts meet on the real hall server through the desktop's
# network client (skipped unless the server is built beside the tests).
ecopista_test(test_hall_loopback
  SOURCES tests/desktop/test_hall_loopback.cpp
  LIBS ecopista_play ecopista_net)

include(${CMAKE_CURRENT_LIST_DIR}/e2e.cmake)
