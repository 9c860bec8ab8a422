# Player records: the records' JSON text and the store they go through,
# settings and the options table, game history and lifetime progress,
# achievements. Standard library and nlohmann-json; the files on disk are the
# desktop host's (src/desktop/file_store.cmake).
add_library(ecopista_records STATIC
  ${CMAKE_CURRENT_LIST_DIR}/record_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/achievements.cpp)
target_include_directories(ecopista_records PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_records PUBLIC ecopista_rules ecopista_base nlohmann_json::nlohmann_json)

ecopista_test(test_records_file
  SOURCES tests/test_records_file.cpp
  LIBS ecopista_records)
# The records units' tests keep their records in scratch folders through the
# desktop's file store (src/desktop/file_store.cmake).
ecopista_test(test_settings
  SOURCES tests/test_records_settings.cpp
  LIBS ecopista_records ecopista_file_store)
ecopista_test(test_history
  SOURCES tests/test_records_history.cpp
  LIBS ecopista_records ecopista_file_store)
ecopista_test(test_achievements
  SOURCES tests/test_records_achievements.cpp
  LIBS ecopista_records ecopista_file_store)
ecopista_test(test_record_store
  SOURCES tests/test_records_store.cpp
  LIBS ecopista_records ecopista_file_store)

ecopista_fuzz(records
  SOURCES fuzz/fuzz_records.cpp
  LIBS ecopista_records)
