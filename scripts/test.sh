#!/usr/bin/env bash
# Installs what the project needs, builds everything with warnings as errors,
# builds the core with em++ and checks its seeded game against the native
# one, runs every test (window tests under a private Xvfb, sound on SDL's
# dummy driver), builds and checks the Debian packages, and then runs each
# fuzz target for a short, bounded time.
#
# --quick, for a developer's inner loop: the native build and every test but
# the real-time end-to-end ones (ctest label e2e); no em++ build, browser
# tests or fuzzing. CI runs the whole.
set -euo pipefail
quick=no
case "${1:-}" in
  --quick) quick=yes ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

# The Agones manifests: yamllint and their schemas (a second or so).
bash scripts/check-deploy.sh

build=${ECOPISTA_BUILD_DIR:-build}
web_build=${ECOPISTA_WEB_BUILD_DIR:-build-web}
# The install (which the end-to-end tests make) puts the web edition beside
# the hall server.
cmake -S . -B "$build" -DECOPISTA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DECOPISTA_WEB_SITE="$(realpath -m "$web_build/site")" >/dev/null
cmake --build "$build" -j"$(nproc)"

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# The tests ctest knows (window tests need the private X server); arguments
# choose among them.
run_ctest() {
  xvfb-run -a -s "-screen 0 1024x768x24" \
    ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 600 -j"$(nproc)" "$@"
}

if [ "$quick" = yes ]; then
  run_ctest --label-exclude '^e2e$'
  exit 0
fi

bash scripts/check-wasm.sh "$build"

# The web edition and its test packages first: an end-to-end test puts a
# browser player in the same hall as the installed game and server.
bash scripts/check-browser.sh --prepare "$web_build"
export ECOPISTA_E2E_WEB=required

run_ctest

# The browser edition in headless Chromium (with the hall server just built).
ECOPISTA_HALL=$(realpath -m "$build/ecopista-hall") bash scripts/check-browser.sh "$web_build"

# Both editions through the Orca screen reader (Chromium, Firefox ESR, the
# desktop window), one at a time: one Orca per user.
bash scripts/check-orca.sh "$web_build" "$build"

# The Debian packages, built once (with the web edition built above from this
# same tree), linted, installed, played, served and purged.
ECOPISTA_PREBUILT_SITE="$web_build/site" bash scripts/check-package.sh "${ECOPISTA_DEB_DIR:-build-deb}"

bash scripts/fuzz.sh
