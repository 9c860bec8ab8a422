# Speech output through speech-dispatcher (libspeechd), and a harness that runs
# a private speech-dispatcher capturing what is spoken, for this unit's tests
# and for end-to-end tests of the whole program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPEECHD REQUIRED IMPORTED_TARGET speech-dispatcher)

add_library(ecopista_speech STATIC src/speech.cpp)
target_include_directories(ecopista_speech PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_speech PUBLIC ecopista_core PRIVATE PkgConfig::SPEECHD Threads::Threads)

if(ECOPISTA_TESTS)
  # The timed voice of the private daemon sleeps as long as this prints.
  add_executable(ecopista_speech_seconds tests/support/speech_seconds.cpp)
  target_link_libraries(ecopista_speech_seconds PRIVATE ecopista_core)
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
