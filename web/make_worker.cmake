# Writes the site's service worker from web/sw.js: every file of the site
# (but the worker itself) goes into its list, and the version is a hash of
# their names and contents, so any change makes a new worker and cache.
# Usage: cmake -DSITE=<site folder> -DTEMPLATE=<web/sw.js> -P make_worker.cmake
file(GLOB_RECURSE files RELATIVE ${SITE} ${SITE}/*)
list(FILTER files EXCLUDE REGEX "^sw\\.js")
list(SORT files)
set(digest "")
set(listed "")
foreach(name IN LISTS files)
  file(SHA256 ${SITE}/${name} hash)
  string(APPEND digest "${name} ${hash}\n")
  string(APPEND listed "\n    '${name}',")
endforeach()
file(READ ${TEMPLATE} worker)
string(SHA256 version "${digest}${worker}")
string(SUBSTRING ${version} 0 16 version)
string(REPLACE "@ECO_VERSION@" "${version}" worker "${worker}")
string(REPLACE "/*@ECO_FILES@*/" "${listed}\n" worker "${worker}")
# Written only when it changes: an unchanged site keeps its worker.
file(WRITE ${SITE}/sw.js.new "${worker}")
file(COPY_FILE ${SITE}/sw.js.new ${SITE}/sw.js ONLY_IF_DIFFERENT)
file(REMOVE ${SITE}/sw.js.new)
