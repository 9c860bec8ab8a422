# Seams shared by every unit: the random source, the clock, the scheduler and
# the speech and sound interfaces. Standard library only.
add_library(ecopista_core STATIC src/random_source.cpp src/utf8.cpp)
target_include_directories(ecopista_core PUBLIC ${PROJECT_SOURCE_DIR}/src)

ecopista_test(test_random_source
  SOURCES tests/test_random_source.cpp
  LIBS ecopista_core)
