# The few seams every layer shares: the monotonic clock and the scheduler
# (headers only), the seedable random source every consumer of chance is
# handed, UTF-8 text helpers and reals as text. Standard library only.
add_library(ecopista_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/random_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/real_text.cpp)
target_include_directories(ecopista_base PUBLIC ${PROJECT_SOURCE_DIR}/src)

ecopista_test(test_random_source
  SOURCES tests/test_random_source.cpp
  LIBS ecopista_base)
