# Seams shared by every unit: the random source, the clock, the scheduler and
# the speech and sound interfaces, the pacing of speech over them (and of the
# hall's news), and the watcher that turns stop signals into calls. Standard
# library and POSIX only.
add_library(ecopista_core STATIC src/random_source.cpp src/utf8.cpp src/stop_signals.cpp
  src/speech_duration.cpp src/speech_pacer.cpp src/hall_chatter.cpp)
target_include_directories(ecopista_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_core PUBLIC Threads::Threads)

ecopista_test(test_random_source
  SOURCES tests/test_random_source.cpp
  LIBS ecopista_core)
ecopista_test(test_stop_signals
  SOURCES tests/test_stop_signals.cpp
  LIBS ecopista_core)

ecopista_test(test_speech_pacer
  SOURCES tests/test_speech_pacer.cpp
  LIBS ecopista_core)

ecopista_test(test_hall_chatter
  SOURCES tests/test_hall_chatter.cpp
  LIBS ecopista_core)
