#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build of their own and runs
# each for FUZZ_SECONDS (default 20). Seed inputs come from fuzz/corpus/<name>/
# when present; new inputs go to a scratch copy, never into the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${ECOPISTA_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DECOPISTA_FUZZ=ON -DECOPISTA_TESTS=OFF -DECOPISTA_BENCH=OFF \
  -DECOPISTA_HOSTS=server >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built"
  exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for t in "${targets[@]}"; do
  name=$(basename "$t"); name=${name#fuzz_}
  corpus="$scratch/$name"; mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$corpus/"; fi
  if "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$scratch/" "$corpus" \
       >"$scratch/$name.log" 2>&1; then
    echo "fuzz $name: ok ($(grep -c . "$scratch/$name.log") log lines, ${seconds}s)"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$scratch/$name.log"; failed=1
  fi
done
exit $failed
