#!/usr/bin/env bash
# Runs one command inside a private desktop session with the Orca screen
# reader listening, so a test can hear what a blind player would hear:
#   Xvfb (a free display) -> a session D-Bus -> the AT-SPI bus -> a private
#   speech-dispatcher that writes each utterance to a file -> Orca 43 with
#   its own settings folder -> COMMAND.
# Nothing reaches the user's own session, bus, daemon or Orca settings.
#
# Usage: session.sh DIR COMMAND [ARGS...]
#   DIR (absolute, plain characters) receives:
#     speechd/events.txt  "<unix time s.ns> <pid> start <text>" per utterance,
#                         Orca's and any other client's (see start-speechd.sh)
#     speechd/spoken.txt  the utterances alone, one a line
#     orca-debug.txt      Orca's debug log (why it chose focus or browse mode)
#     home/               the session's HOME and XDG folders
#   COMMAND gets DISPLAY, DBUS_SESSION_BUS_ADDRESS, SPEECHD_ADDRESS,
#   ECOPISTA_ORCA_SPOKEN (the events file) and ECOPISTA_ORCA_HOME.
# Only one Orca may run per user: Orca tests never run in parallel.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 DIR COMMAND [ARGS...]" >&2
  exit 2
fi
dir=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
for tool in Xvfb dbus-daemon orca xdotool speech-dispatcher; do
  command -v "$tool" >/dev/null || { echo "orca session: $tool is not installed" >&2; exit 3; }
done
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "orca session: $launcher is missing (at-spi2-core)" >&2; exit 3; }

mkdir -p "$dir/home/config" "$dir/home/data" "$dir/home/cache" "$dir/run" "$dir/orca-prefs"
chmod 700 "$dir/run"
pids=()
cleanup() {
  local status=$?
  # Last started, first stopped; each by its own process id.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ -f "$dir/speechd/speechd.pid" ]; then kill "$(cat "$dir/speechd/speechd.pid")" 2>/dev/null || true; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/config XDG_DATA_HOME=$dir/home/data
export XDG_CACHE_HOME=$dir/home/cache XDG_RUNTIME_DIR=$dir/run
export GSETTINGS_BACKEND=memory ACCESSIBILITY_ENABLED=1 GNOME_ACCESSIBILITY=1
unset NO_AT_BRIDGE AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY
export LANG=${ECOPISTA_ORCA_LANG:-C.UTF-8}

# Xvfb picks a free display itself and writes its number to the pipe.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$display_fd" number || { echo "orca session: Xvfb did not start" >&2; exit 1; }
exec {display_fd}>&-
export DISPLAY=:$number

bus=$dir/run/bus
dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus" >"$dir/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -S "$bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=unix:path=$bus

"$launcher" --launch-immediately >"$dir/at-spi.log" 2>&1 &
pids+=($!)

# A short "speaking" time: Orca queues its utterances, and a long one would
# delay the next text without changing what is said.
export SPEECHD_TEST_SPEAK_SECONDS=${SPEECHD_TEST_SPEAK_SECONDS:-0.05}
export SPEECHD_TEST_IDLE_TIMEOUT=3600
SPEECHD_ADDRESS=$(bash "$root/tests/support/start-speechd.sh" "$dir/speechd")
export SPEECHD_ADDRESS SPEECHD_CMD=/bin/false

# Orca reads its settings folder; Spanish text is spoken through the
# daemon's one voice whatever the language.
orca -u "$dir/orca-prefs" --debug-file "$dir/orca-debug.txt" >"$dir/orca.log" 2>&1 &
orca_pid=$!
pids+=($orca_pid)
# Orca is ready once it has said its greeting ("Screen reader on.").
for _ in $(seq 1 400); do
  grep -q ' start ' "$dir/speechd/events.txt" 2>/dev/null && break
  kill -0 "$orca_pid" 2>/dev/null || { echo "orca session: Orca exited; see $dir/orca.log" >&2; exit 1; }
  sleep 0.05
done
grep -q ' start ' "$dir/speechd/events.txt" || { echo "orca session: Orca said nothing in 20 s" >&2; exit 1; }

export ECOPISTA_ORCA_SPOKEN=$dir/speechd/events.txt ECOPISTA_ORCA_HOME=$dir/home
set +e
"$@"
status=$?
set -e
exit $status
