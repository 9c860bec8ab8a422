# Speech without a voice: the SpeechOutput seam, the pacer that times and
# queues messages over it, the speech-duration model and the message log.
# Standard library only; each host brings its own voice.
add_library(ecopista_voice STATIC
  ${CMAKE_CURRENT_LIST_DIR}/speech_duration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speech_pacer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_log.cpp)
target_include_directories(ecopista_voice PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_voice PUBLIC ecopista_base)

ecopista_test(test_speech_pacer
  SOURCES tests/test_speech_pacer.cpp
  LIBS ecopista_voice)
