# The browser edition: the core hosted by one page (index.html, page.js)
# through the host of web/. Its browser-free parts (the key map, the two
# voices' logic) build natively too, with their tests; the page itself needs
# em++ (scripts/build-web.sh lays out the site it serves).
add_library(ecopista_web_parts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/key_codes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_region_voice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/synthesis_voice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_voice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_hall_client.cpp)
target_include_directories(ecopista_web_parts PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ecopista_web_parts PUBLIC ecopista_voice ecopista_play)

ecopista_test(test_web
  SOURCES tests/test_web_keys.cpp tests/test_web_voices.cpp tests/test_web_hall_client.cpp
  LIBS ecopista_web_parts)

if(EMSCRIPTEN)
  set(web_site ${CMAKE_BINARY_DIR}/site)
  add_executable(ecopista_web
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_scheduler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_audio_backend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_bridge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_socket.cpp)
  target_link_libraries(ecopista_web PRIVATE ecopista_web_parts ecopista_core)
  set_target_properties(ecopista_web PROPERTIES
    OUTPUT_NAME ecopista SUFFIX .js RUNTIME_OUTPUT_DIRECTORY ${web_site}
    LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/page.js)
  # No loop of its own (every entry is an event of the page), no Closure
  # (Debian's is too old), the page's script before the glue.
  target_link_options(ecopista_web PRIVATE
    -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_RUNTIME_METHODS=ccall -sFILESYSTEM=0
    --pre-js ${CMAKE_CURRENT_LIST_DIR}/page.js)

  # The rest of what a static host serves beside the script and the wasm.
  set(site_files "")
  foreach(name index.html offline.js manifest.webmanifest icons/icon-192.png icons/icon-512.png)
    get_filename_component(folder ${web_site}/${name} DIRECTORY)
    add_custom_command(OUTPUT ${web_site}/${name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_LIST_DIR}/${name} ${web_site}/${name}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${name} VERBATIM)
    list(APPEND site_files ${web_site}/${name})
  endforeach()
  ecopista_copy_sounds(${web_site}/sounds site_sounds)
  list(APPEND site_files ${site_sounds})
  add_custom_target(ecopista_site ALL DEPENDS ${site_files})
  add_dependencies(ecopista_web ecopista_site)

  # The service worker last: it lists and hashes every other file of the
  # site, the linked script and wasm among them.
  add_custom_command(OUTPUT ${web_site}/sw.js
    COMMAND ${CMAKE_COMMAND} -DSITE=${web_site} -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/sw.js
            -P ${CMAKE_CURRENT_LIST_DIR}/make_worker.cmake
    DEPENDS ecopista_web ${site_files} ${CMAKE_CURRENT_LIST_DIR}/sw.js ${CMAKE_CURRENT_LIST_DIR}/make_worker.cmake
    VERBATIM)
  add_custom_target(ecopista_worker ALL DEPENDS ${web_site}/sw.js)
endif()
