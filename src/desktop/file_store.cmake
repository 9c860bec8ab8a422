# The records as POSIX files (atomic writes, the clean-up of a killed
# writer's temporaries) and where the desktop game keeps them and finds its
# sounds: the build folder, or the XDG folders of an installed game.
add_library(ecopista_file_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/record_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_folders.cpp)
target_include_directories(ecopista_file_store PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_file_store PUBLIC ecopista_records)

ecopista_test(test_record_files
  SOURCES tests/test_records_file_store.cpp
  LIBS ecopista_file_store)
ecopista_test(test_game_folders
  SOURCES tests/test_game_folders.cpp
  LIBS ecopista_file_store)
