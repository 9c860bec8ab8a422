#!/usr/bin/env bash
# Builds the Debian packages once (scripts/package.sh) and checks them as a
# player and an operator get them, on this machine, as root:
#   - lintian: no errors, no warnings (those overridden say why);
#   - both install with apt; desktop-file-validate, appstreamcli and
#     systemd-analyze pass on the installed desktop entry, metainfo and unit;
#   - the installed game, started with a fresh HOME under Xvfb with its
#     speech captured, speaks, and the record a menu choice writes lands in
#     the XDG folder (private), nothing in /usr;
#   - the server, started with the unit's own ExecStart line and the shipped
#     flags file (in a network namespace of its own, so its fixed ports meet
#     nobody else's), serves the page and welcomes a client; SIGTERM ends it
#     within 2 s with a goodbye to that client;
#   - purging both leaves nothing of theirs in /usr or /etc.
# Usage: check-package.sh [--no-build] [OUT_DIR]   (default build-deb)
#   --no-build  check the packages already in OUT_DIR (after a change to the
#               checks alone)
# ECOPISTA_PREBUILT_SITE: a web edition built by scripts/build-web.sh from
# this same tree, packaged instead of building it again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The player's session, run by this script under xvfb-run (see below).
if [ "${1:-}" = "--player-session" ]; then
  home=$2 speech=$3
  say() { echo "check-package: $*"; }
  fail() { echo "check-package: $*" >&2; exit 1; }
  # Waits until a line of what was spoken holds $1 (fixed text).
  heard() {
    local deadline=$((SECONDS + 30))
    until grep -qF -- "$1" "$speech/spoken.txt" 2>/dev/null; do
      [ $SECONDS -lt $deadline ] || fail "never heard \"$1\"; heard: $(cat "$speech/spoken.txt" 2>/dev/null)"
      kill -0 "$game" 2>/dev/null || fail "the game ended; its log: $(cat "$home/game.log")"
      sleep 0.1
    done
  }
  export HOME=$home SDL_AUDIODRIVER=dummy SPEECHD_CMD=/bin/false
  unset XDG_CONFIG_HOME XDG_DATA_HOME
  SPEECHD_ADDRESS=$(bash tests/support/start-speechd.sh "$speech")
  export SPEECHD_ADDRESS
  trap 'kill "$(cat "$speech/speechd.pid")" 2>/dev/null || true' EXIT
  started=$(date +%s%N)
  /usr/games/ecopista >"$home/game.log" 2>&1 &
  game=$!
  heard "Antes de empezar, vamos a calibrar"
  say "the installed game's first message heard $(( ($(date +%s%N) - started) / 1000000 )) ms after its start"
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Ecopista$' | head -1)
  [ -n "$window" ] || fail "no window"
  xdotool windowfocus --sync "$window"
  # Keys are taken 500 ms after the boot's speech starts.
  sleep 1.2
  # Skip the calibration; in the menu, the bumpers' entry is the sixth, and
  # Enter on it switches them on and keeps that in settings.json.
  xdotool key Escape
  heard "Menú principal."
  sleep 0.3
  for _ in 1 2 3 4 5; do xdotool key --delay 60 Down; done
  heard "Barandas para principiantes: desactivadas"
  xdotool key Return
  settings=$home/.config/ecopista/settings.json
  deadline=$((SECONDS + 20))
  until grep -q '"bumpers": true' "$settings" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "no settings.json with the bumpers in $home/.config/ecopista"
    sleep 0.1
  done
  say "the record is in $settings"
  for folder in "$home/.config" "$home/.config/ecopista"; do
    [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder is not private: $(stat -c %a "$folder")"
  done
  kill -TERM "$game"
  wait "$game" || true
  exit 0
fi

build=true
if [ "${1:-}" = "--no-build" ]; then
  build=false
  shift
fi
out=${1:-build-deb}
[ "$(id -u)" -eq 0 ] || { echo "check-package: run as root (it installs the packages)" >&2; exit 1; }
stage_started=$SECONDS
args=(--out "$out")
[ -n "${ECOPISTA_PREBUILT_SITE:-}" ] && args+=(--web-site "$ECOPISTA_PREBUILT_SITE")
if $build; then bash scripts/package.sh "${args[@]}"; fi
out=$(realpath "$out")
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
game_deb=$out/ecopista_${version}_${arch}.deb
hall_deb=$out/ecopista-hall_${version}_${arch}.deb

lintian --fail-on error,warning --tag-display-limit 0 "$out/ecopista_${version}_${arch}.changes"
echo "check-package: lintian clean"

scratch=$(mktemp -d /tmp/ecopista-package.XXXXXX)
purge() {
  apt-get purge -y -qq ecopista ecopista-hall >/dev/null 2>&1 || true
}
trap 'purge; rm -rf "$scratch"' EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$game_deb" "$hall_deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log" >&2; exit 1; }
dpkg -L ecopista ecopista-hall | sort -u >"$scratch/files"
desktop=$(grep '^/usr/share/applications/.*\.desktop$' "$scratch/files")
metainfo=$(grep '^/usr/share/metainfo/.*\.xml$' "$scratch/files")
unit=$(grep '/systemd/system/ecopista-hall\.service$' "$scratch/files")
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo"
systemd-analyze verify "$unit"
echo "check-package: installed; desktop entry, metainfo and unit valid"

# The player: a fresh home, nothing else.
mkdir -p "$scratch/home" "$scratch/speech"
xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --player-session "$scratch/home" "$scratch/speech"
leftovers=$(find /usr /etc -newer "$scratch/files" -name '*.json' 2>/dev/null || true)
[ -z "$leftovers" ] || { echo "check-package: records written in system folders: $leftovers" >&2; exit 1; }

# The operator: the unit's command line with its flags file.
execstart=$(sed -n 's/^ExecStart=//p' "$unit")
envfile=$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")
[ -f "$envfile" ] || { echo "check-package: no flags file $envfile" >&2; exit 1; }
cat >"$scratch/operator.sh" <<'OPERATOR'
set -euo pipefail
ip link set lo up
envfile=$1 execstart=$2 log=$3
# As systemd reads them: the file's assignments, then the command line with
# each unbraced $VAR split on blanks.
set -a; . "$envfile"; set +a
eval "set -- $execstart"
"$@" 2>"$log" &
server=$!
# However this ends, the server does not outlive it.
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "websocket and web edition on" "$log" && break; sleep 0.1; done
tcp_port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$log" | head -1)
ws=$(sed -n 's/.*websocket and web edition on \([^ ]*\) .*/\1/p' "$log" | head -1)
page=$(curl -fsS --max-time 5 "http://$ws/")
grep -qi '<html' <<<"$page" || { echo "no page at http://$ws/" >&2; exit 1; }
curl -fsS --max-time 5 -o /dev/null "http://$ws/ecopista.wasm"
echo "check-package: the page is served at http://$ws/ (files from $(sed -n 's/.*(files from \(.*\))$/\1/p' "$log"))"
exec 3<>"/dev/tcp/127.0.0.1/$tcp_port"
printf '{"type":"hello","player_id":"0f0e0d0c-0b0a-4908-8706-050403020100","name":"Deb"}\n' >&3
IFS= read -r -t 5 welcome <&3
grep -q '"type": *"welcome"' <<<"$welcome" || { echo "no welcome: $welcome" >&2; exit 1; }
echo "check-package: a client is welcomed"
# Whatever the greeting brought, then the goodbye.
timeout 0.5 cat <&3 >/dev/null || true
sent=$(date +%s%N)
kill -TERM "$server"
wait "$server" || { echo "the server failed on SIGTERM" >&2; exit 1; }
ms=$(( ($(date +%s%N) - sent) / 1000000 ))
goodbye=$(timeout 2 cat <&3 || true)
grep -q '"type": *"error".*El servidor se detiene' <<<"$goodbye" || { echo "no goodbye: $goodbye" >&2; exit 1; }
[ "$ms" -le 2000 ] || { echo "SIGTERM took $ms ms" >&2; exit 1; }
echo "check-package: SIGTERM ended the server in $ms ms, with a goodbye to the client"
OPERATOR
unshare -n bash "$scratch/operator.sh" "$envfile" "$execstart" "$scratch/hall.log"

# Purge: nothing of theirs is left.
purge
left=""
while IFS= read -r path; do
  case "$path" in /usr/*|/etc/*) ;; *) continue ;; esac
  # Folders shared with other packages stay.
  if [ -e "$path" ] && ! [ -d "$path" ]; then left+="$path"$'\n'; fi
  if [ -d "$path" ] && [ -z "$(dpkg -S "$path" 2>/dev/null)" ]; then left+="$path/"$'\n'; fi
done <"$scratch/files"
left+=$(find /etc -name '*ecopista*' 2>/dev/null || true)
if [ -n "$left" ]; then
  echo "check-package: left after purging:" >&2
  echo "$left" >&2
  exit 1
fi
echo "check-package: purged, nothing left in /usr or /etc"
echo "check-package: done in $((SECONDS - stage_started)) s"
