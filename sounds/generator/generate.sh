#!/usr/bin/env bash
# Rebuilds the generator and writes the eight recordings into sounds/.
# The output is the same on every run: each sound has a fixed seed and LAME
# encodes deterministically.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ECOPISTA_SOUNDS_BUILD_DIR:-$root/build-sounds}
cmake -S "$root" -B "$build" -DECOPISTA_HOSTS= -DECOPISTA_TESTS=OFF -DECOPISTA_BENCH=OFF >/dev/null
cmake --build "$build" --target sound_generator -j"$(nproc)"
"$build/tools/sound_generator" "$root/sounds"
