#!/usr/bin/env bash
# Installs what the game needs, builds it and starts it, with a hall server
# on loopback so that the multiplayer entry works at once, and the browser
# edition served on loopback beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

build=${ECOPISTA_BUILD_DIR:-build-run}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DECOPISTA_TESTS=OFF -DECOPISTA_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

web_build=${ECOPISTA_WEB_BUILD_DIR:-build-web}
bash scripts/build-web.sh "$web_build" >/dev/null

hall_pid=""
trap '[ -n "$hall_pid" ] && kill "$hall_pid" 2>/dev/null; true' EXIT
if [ -x "$build/ecopista-hall" ]; then
  # The desktop game's TCP port, and the WebSocket port that also serves the
  # browser edition's page.
  "$build/ecopista-hall" --host 127.0.0.1 --port 8766 --ws-port 8767 --web-root "$web_build/site" \
    2>>"$build/ecopista-hall.log" &
  hall_pid=$!
  echo "Edición para navegador: http://127.0.0.1:8767/"
fi

if [ -x "$build/ecopista" ]; then
  "$build/ecopista"
else
  echo "run: the game executable is not built yet" >&2
  exit 1
fi
