#!/usr/bin/env bash
# Runs the browser tests of the web edition in headless Chromium: builds the
# edition first when its site is missing or older than its sources, installs
# the tests' node packages from their lock file, then runs each test file
# with node's own test runner against the site served on loopback.
# Usage: check-browser.sh [--prepare] [BUILD_DIR]   (default build-web; the site is BUILD_DIR/site)
# --prepare only builds the site and installs the node packages: the desktop
# game's end-to-end tests drive a browser player from them too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prepare_only=false
if [ "${1:-}" = "--prepare" ]; then
  prepare_only=true
  shift
fi
build=$(realpath -m "${1:-build-web}")
site=$build/site
tests=$root/web/tests

# A site older than any of its sources is rebuilt; the build itself decides
# what to remake.
stale() {
  [ -f "$site/index.html" ] && [ -f "$site/ecopista.wasm" ] || return 0
  [ -n "$(find src web sounds CMakeLists.txt scripts/build-web.sh -path web/tests -prune -o \
    -newer "$site/ecopista.wasm" -print -quit 2>/dev/null)" ]
}
if stale; then
  bash scripts/build-web.sh "$build"
fi

if [ ! -f "$tests/node_modules/.package-lock.json" ] ||
   [ "$tests/package-lock.json" -nt "$tests/node_modules/.package-lock.json" ]; then
  (cd "$tests" && npm ci --no-audit --no-fund --loglevel=error)
fi

if $prepare_only; then
  exit 0
fi

export ECOPISTA_SITE=$site
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# One file at a time: each drives its own Chromium, and two at once on a
# small machine would upset the timing of the throws.
for file in "$tests"/*.test.mjs; do
  set +e
  node --test --test-reporter=tap "$file" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  p=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -1)
  c=$(sed -n 's/^# cancelled \([0-9]*\)$/\1/p' "$log" | tail -1)
  p=${p:-0}
  f=$((${f:-0} + ${c:-0}))
  # A file that fails without counting a failure (it did not load) counts as one.
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  passed=$((passed + p))
  failed=$((failed + f))
done
echo "browser: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
