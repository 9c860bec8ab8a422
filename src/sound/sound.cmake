# Sound without a device: the AudioOutput seam, the mixer-backend seam, the
# engine over it, the sample arithmetic and cue synthesis, and the eight
# shipped recordings with the program that made them. Standard library only;
# each host brings its own mixer backend.
add_library(ecopista_sound STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_dsp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deferred_audio.cpp)
target_include_directories(ecopista_sound PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_sound PUBLIC ecopista_base)

file(GLOB ECOPISTA_SOUND_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sounds/*.mp3)
# ecopista_copy_sounds(folder out_var): rules copying the recordings into
# folder; out_var gets the copies' paths, for a target to depend on.
function(ecopista_copy_sounds folder out_var)
  set(copies "")
  foreach(sound ${ECOPISTA_SOUND_FILES})
    get_filename_component(sound_name ${sound} NAME)
    add_custom_command(OUTPUT ${folder}/${sound_name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${sound} ${folder}/${sound_name}
      DEPENDS ${sound} VERBATIM)
    list(APPEND copies ${folder}/${sound_name})
  endforeach()
  set(${out_var} ${copies} PARENT_SCOPE)
endfunction()

# The game runs from the build tree with a copy of sounds/ beside it.
ecopista_copy_sounds(${CMAKE_BINARY_DIR}/sounds ECOPISTA_BUILD_SOUNDS)
add_custom_target(ecopista_sounds ALL DEPENDS ${ECOPISTA_BUILD_SOUNDS})
install(FILES ${ECOPISTA_SOUND_FILES} DESTINATION ${ECOPISTA_SOUNDS_INSTALL_DIR})

# The generator of the shipped recordings; sounds/generator/generate.sh runs it.
if(NOT EMSCRIPTEN AND NOT ECOPISTA_FUZZ)
  find_library(MP3LAME_LIBRARY mp3lame)
  find_path(MP3LAME_INCLUDE_DIR lame/lame.h)
  if(MP3LAME_LIBRARY AND MP3LAME_INCLUDE_DIR)
    add_executable(sound_generator sounds/generator/sound_generator.cpp)
    target_include_directories(sound_generator PRIVATE ${MP3LAME_INCLUDE_DIR})
    target_link_libraries(sound_generator PRIVATE ${MP3LAME_LIBRARY})
    set_target_properties(sound_generator PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  endif()
endif()

ecopista_test(test_audio
  SOURCES tests/test_audio_dsp.cpp tests/test_audio_engine.cpp tests/test_audio_deferred.cpp
  LIBS ecopista_sound)
