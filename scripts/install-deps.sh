#!/usr/bin/env bash
# Installs every Debian package Ecopista needs to build, run and test.
# Idempotent; run as root on Debian 12.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libwxgtk3.2-dev
  libsdl2-dev libsdl2-mixer-dev
  libspeechd-dev speech-dispatcher speech-dispatcher-espeak-ng espeak-ng
  nlohmann-json3-dev
  libboost1.81-dev zlib1g-dev
  nginx openssl libssl-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  clang libclang-rt-14-dev
  lame libmp3lame-dev
  xvfb xauth xdotool x11-utils libx11-dev libxtst-dev
  sox
  emscripten nodejs
  python3
  chromium firefox-esr
  orca python3-speechd at-spi2-core dbus
  procps
  # The Debian packages and their checks (scripts/package.sh, check-package.sh).
  dpkg-dev debhelper fakeroot lintian desktop-file-utils appstream systemd
  iproute2 curl ccache
  # The fleet's directory of halls (tests run a real Redis on loopback).
  redis-server libhiredis-dev
  # The Agones manifests' checks (scripts/check-deploy.sh).
  yamllint python3-yaml python3-jsonschema
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# The browser tests install their node packages with npm. Debian ships it
# apart from nodejs; a nodejs built elsewhere may bring its own and conflict
# with Debian's package, so it is asked for only when no npm is on the path.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
echo "install-deps: installed ${missing[*]}"
