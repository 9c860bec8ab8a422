# Player records: data locations, settings, game history and lifetime
# progress, achievements. Standard library and nlohmann-json only.
find_package(nlohmann_json 3.10 REQUIRED)

add_library(ecopista_records STATIC
  src/paths.cpp
  src/record_file.cpp
  src/settings.cpp
  src/history.cpp
  src/achievements.cpp)
target_include_directories(ecopista_records PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_records PUBLIC ecopista_core nlohmann_json::nlohmann_json)

ecopista_test(test_records_file
  SOURCES tests/test_records_file.cpp
  LIBS ecopista_records)
ecopista_test(test_settings
  SOURCES tests/test_records_settings.cpp
  LIBS ecopista_records)
ecopista_test(test_history
  SOURCES tests/test_records_history.cpp
  LIBS ecopista_records)
ecopista_test(test_achievements
  SOURCES tests/test_records_achievements.cpp
  LIBS ecopista_records)

ecopista_fuzz(records
  SOURCES fuzz/fuzz_records.cpp
  LIBS ecopista_records)
