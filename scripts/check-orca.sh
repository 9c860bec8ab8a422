#!/usr/bin/env bash
# Plays the browser edition through the Orca screen reader in Chromium and
# Firefox ESR, and starts the desktop game with Orca running, each inside a
# private desktop session (tests/orca/session.sh); every check is on what
# Orca said. Slow and one at a time: only one Orca may run per user.
# Usage: check-orca.sh [--figures] [WEB_BUILD_DIR [DESKTOP_BUILD_DIR]]
#   (defaults build-web and build; the desktop scenario runs when
#   DESKTOP_BUILD_DIR/ecopista exists). --figures measures instead of testing.
# ECOPISTA_ORCA_BROWSERS="chromium" limits the browsers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
figures=false
if [ "${1:-}" = "--figures" ]; then
  figures=true
  shift
fi
web_build=$(realpath -m "${1:-build-web}")
desktop_build=$(realpath -m "${2:-build}")

for tool in orca Xvfb xdotool dbus-daemon speech-dispatcher chromium firefox-esr; do
  command -v "$tool" >/dev/null || { echo "check-orca: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 3; }
done
# The site, built when older than its sources.
bash scripts/check-browser.sh --prepare "$web_build"
export ECOPISTA_SITE=$web_build/site
if [ -x "$desktop_build/ecopista" ]; then
  export ECOPISTA_DESKTOP=$desktop_build/ecopista
fi

dir=$(mktemp -d /tmp/ecopista-orca-XXXXXX)
keep() { [ -n "${ECOPISTA_ORCA_KEEP:-}" ] && echo "check-orca: kept $dir" >&2 || rm -rf "$dir"; }
trap keep EXIT
if $figures; then
  bash tests/orca/session.sh "$dir/session" node tests/orca/figures.mjs
  exit 0
fi
set +e
bash tests/orca/session.sh "$dir/session" \
  node --test --test-concurrency=1 --test-reporter=tap tests/orca/browser.test.mjs tests/orca/desktop.test.mjs
status=$?
set -e
if [ $status -ne 0 ]; then
  echo "check-orca: failed; what Orca said last:" >&2
  tail -n 40 "$dir/session/speechd/spoken.txt" >&2 || true
fi
exit $status
