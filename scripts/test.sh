#!/usr/bin/env bash
# Installs what the project needs, builds everything with warnings as errors,
# builds the core with em++ and checks its seeded game against the native
# one, runs every test (window tests under a private Xvfb, sound on SDL's
# dummy driver), builds and checks the Debian packages, and then runs each
# fuzz target for a short, bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

build=${ECOPISTA_BUILD_DIR:-build}
web_build=${ECOPISTA_WEB_BUILD_DIR:-build-web}
# The install (which the end-to-end tests make) puts the web edition beside
# the hall server.
cmake -S . -B "$build" -DECOPISTA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DECOPISTA_WEB_SITE="$(realpath -m "$web_build/site")" >/dev/null
cmake --build "$build" -j"$(nproc)"

bash scripts/check-wasm.sh "$build"

# The web edition and its test packages first: an end-to-end test puts a
# browser player in the same hall as the installed game and server.
bash scripts/check-browser.sh --prepare "$web_build"
export ECOPISTA_E2E_WEB=required

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
xvfb-run -a -s "-screen 0 1024x768x24" \
  ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 600 -j"$(nproc)"

# The browser edition in headless Chromium.
bash scripts/check-browser.sh "$web_build"

# The Debian packages, built once (with the web edition built above from this
# same tree), linted, installed, played, served and purged.
ECOPISTA_PREBUILT_SITE="$web_build/site" bash scripts/check-package.sh "${ECOPISTA_DEB_DIR:-build-deb}"

bash scripts/fuzz.sh
