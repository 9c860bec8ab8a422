# Sound: the device-free sample arithmetic and cue synthesis, the engine on
# SDL2_mixer, the eight shipped recordings and the program that made them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2_MIXER REQUIRED IMPORTED_TARGET SDL2_mixer)

add_library(ecopista_audio_dsp STATIC src/audio_dsp.cpp)
target_include_directories(ecopista_audio_dsp PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_audio_dsp PUBLIC ecopista_core)

add_library(ecopista_audio STATIC src/audio_engine.cpp src/audio_sdl_mixer.cpp)
target_include_directories(ecopista_audio PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_audio PUBLIC ecopista_audio_dsp ecopista_core PRIVATE PkgConfig::SDL2_MIXER)

# The game runs from the build tree with a copy of sounds/ beside it.
file(GLOB ECOPISTA_SOUND_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sounds/*.mp3)
set(ECOPISTA_BUILD_SOUNDS "")
foreach(sound ${ECOPISTA_SOUND_FILES})
  get_filename_component(sound_name ${sound} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/sounds/${sound_name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sounds
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${sound} ${CMAKE_BINARY_DIR}/sounds/${sound_name}
    DEPENDS ${sound} VERBATIM)
  list(APPEND ECOPISTA_BUILD_SOUNDS ${CMAKE_BINARY_DIR}/sounds/${sound_name})
endforeach()
add_custom_target(ecopista_sounds ALL DEPENDS ${ECOPISTA_BUILD_SOUNDS})
add_dependencies(ecopista_audio ecopista_sounds)
install(FILES ${ECOPISTA_SOUND_FILES} DESTINATION ${ECOPISTA_INSTALL_DIR}/sounds)

# The generator of the shipped recordings; sounds/generator/generate.sh runs it.
find_library(MP3LAME_LIBRARY mp3lame)
find_path(MP3LAME_INCLUDE_DIR lame/lame.h)
if(MP3LAME_LIBRARY AND MP3LAME_INCLUDE_DIR AND NOT ECOPISTA_FUZZ)
  add_executable(sound_generator sounds/generator/sound_generator.cpp)
  target_include_directories(sound_generator PRIVATE ${MP3LAME_INCLUDE_DIR})
  target_link_libraries(sound_generator PRIVATE ${MP3LAME_LIBRARY})
  set_target_properties(sound_generator PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()

ecopista_test(test_audio
  SOURCES tests/test_audio_dsp.cpp tests/test_audio_engine.cpp tests/test_audio_sdl.cpp
  LIBS ecopista_audio ecopista_audio_dsp ecopista_core PkgConfig::SDL2_MIXER)
if(TARGET test_audio)
  target_compile_definitions(test_audio PRIVATE
    ECOPISTA_SOUNDS_DIR="${PROJECT_SOURCE_DIR}/sounds")
endif()

ecopista_bench(bench_audio
  SOURCES bench/bench_audio.cpp
  LIBS ecopista_audio ecopista_audio_dsp ecopista_core)
if(TARGET bench_audio)
  target_compile_definitions(bench_audio PRIVATE
    ECOPISTA_SOUNDS_DIR="${PROJECT_SOURCE_DIR}/sounds")
endif()
