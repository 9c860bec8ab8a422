#!/usr/bin/env bash
# Builds the platform-free core with em++ (Debian's emscripten, offline) and
# plays the seeded game in wasm under node: for each seed it must print what
# the native build of the same program prints.
# Usage: check-wasm.sh NATIVE_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
native=${1:?native build directory}
wasm=${ECOPISTA_WASM_BUILD_DIR:-build-wasm}

# emcc's own JavaScript tools look for their modules among Debian's.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S . -B "$wasm" -DECOPISTA_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$wasm" -j"$(nproc)"

passed=0
failed=0
for seed in 1 7 2026 31337 4000000000; do
  expected=$("$native/tests/seeded_game" "$seed")
  # Node 18 and later need this flag to run this emscripten's output.
  actual=$(node --no-experimental-fetch "$wasm/tests/seeded_game.js" "$seed")
  if [ "$expected" = "$actual" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "seed $seed: the wasm game differs from the native one" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
  fi
done
echo "wasm: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
