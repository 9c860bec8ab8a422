#!/usr/bin/env bash
# Builds the browser edition with Debian's em++ (offline) and lays out what a
# static host serves in BUILD_DIR/site: index.html, ecopista.js,
# ecopista.wasm, sounds/*.mp3, and what installs the page and keeps it for
# offline play: offline.js, manifest.webmanifest, icons/*.png and the service
# worker sw.js (written last, listing and hashing all the rest).
# Usage: build-web.sh [BUILD_DIR]   (default build-web)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build-web}

# emcc's own JavaScript tools look for their modules among Debian's.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=MinSizeRel -DECOPISTA_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --target ecopista_web ecopista_worker -j"${ECOPISTA_JOBS:-$(nproc)}"

site="$build/site"
# Only what is served: nothing else may lie in the folder.
unexpected=$(find "$site" -type f ! -name index.html ! -name ecopista.js ! -name ecopista.wasm ! -name offline.js \
  ! -name sw.js ! -name manifest.webmanifest ! -path "$site/icons/*.png" ! -path "$site/sounds/*.mp3")
if [ -n "$unexpected" ]; then
  echo "build-web: unexpected files in $site:" >&2
  echo "$unexpected" >&2
  exit 1
fi
total=$(find "$site" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
wasm=$(stat -c %s "$site/ecopista.wasm")
echo "build-web: $site: $total bytes in all, ecopista.wasm $wasm bytes"
