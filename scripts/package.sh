#!/usr/bin/env bash
# Builds the Debian packages `ecopista` and `ecopista-hall` from a clean copy
# of the tree (its tracked files as they stand, without any build folder),
# with dpkg-buildpackage, and puts the .deb files, the .changes and the
# .buildinfo in OUT_DIR.
# Usage: package.sh [--out OUT_DIR] [--web-site SITE_DIR]
#   --out       where the packages go (default build-deb)
#   --web-site  the web edition already built by scripts/build-web.sh from
#               this same tree (e.g. build-web/site), taken instead of
#               building it again with em++
# Run as root, or as a user once scripts/install-deps.sh has run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

out=build-deb
site=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --web-site) site=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--out OUT_DIR] [--web-site SITE_DIR]" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project_version=$(sed -n 's/^project(ecopista VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "${version%%-*}" != "$project_version" ]; then
  echo "package: debian/changelog says $version, CMakeLists.txt says $project_version" >&2
  exit 1
fi
if [ -n "$site" ] && ! [ -f "$site/index.html" ] && ! [ -f "$site/ecopista.wasm" ]; then
  echo "package: no web edition in $site" >&2
  exit 1
fi

mkdir -p "$out"
out=$(realpath "$out")
work="$out/source"
rm -rf "$work"
tree="$work/ecopista-$version"
mkdir -p "$tree"
# The tracked files with their changes, and nothing else: `git stash create`
# records uncommitted changes without touching the working tree.
snapshot=$(git stash create)
git archive "${snapshot:-HEAD}" | tar -x -C "$tree"

# A compiler cache shared across package builds (debhelper gives the build a
# HOME of its own), with paths taken relative to the copy.
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=1
  export ECOPISTA_CCACHE=1
fi
export ECOPISTA_PREBUILT_SITE=$site
jobs=${ECOPISTA_JOBS:-$(nproc)}
export DEB_BUILD_OPTIONS="nocheck parallel=$jobs"
started=$(date +%s)
(cd "$tree" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
  tail -40 "$out/build.log" >&2
  echo "package: dpkg-buildpackage failed; the whole log is in $out/build.log" >&2
  exit 1
}
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
rm -rf "$work"
echo "package: built in $(( $(date +%s) - started )) s:"
ls -1 "$out"/*.deb
