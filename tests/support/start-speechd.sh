#!/usr/bin/env bash
# Runs a private speech-dispatcher that "speaks" by writing each message to a
# file, so tests can check what a client said without a sound card, a display
# or a D-Bus session, and without ever meeting the user's own daemon.
#
#   start-speechd.sh DIR               start it in the background; prints the
#                                      address for SPEECHD_ADDRESS and returns
#                                      once the socket accepts connections
#   start-speechd.sh --foreground DIR  write the configuration and exec the
#                                      daemon in place of this script (the
#                                      caller owns the process and waits for
#                                      DIR/speechd.sock itself)
#
# Environment knobs:
#   SPEECHD_TEST_SPEAK_SECONDS  how long each message "lasts" after its line
#                               is written (default 0.3); long enough that an
#                               interrupt can be seen cutting a queued message
#   SPEECHD_TEST_DURATION_CMD   a voice that takes real time: an executable
#                               (absolute path of letters, digits and / . _ -)
#                               that prints how many seconds its one argument,
#                               the text, takes to say; each message lasts
#                               that long, and SPEECHD_TEST_SPEAK_SECONDS is
#                               ignored. espeak-seconds.sh beside this script
#                               measures espeak-ng's Spanish voice
#   SPEECHD_TEST_IDLE_TIMEOUT   seconds the daemon lingers with no client
#                               before exiting by itself (default 60), so a
#                               crashed test never leaves it behind for long
#
# What lands in DIR (an absolute path of plain characters: letters, digits,
# / . _ -, because it is spliced into the module's shell command):
#   speechd.sock   the socket; clients use SPEECHD_ADDRESS=unix_socket:<it>
#   speechd.pid    the daemon's process id (stop it with kill)
#   spoken.txt     one line per message as it starts being spoken, UTF-8
#   finished.txt   one line per message that was spoken to its end (a message
#                  cut by an interrupt is in spoken.txt but not here)
#   events.txt     the same as a timeline, one event a line:
#                    <unix time, s.ns> <id> start <text>
#                    <unix time, s.ns> <id> end
#                  where <id> (the process saying it) pairs a start with its
#                  end; a message cut before its end has no end line. Test
#                  harnesses may append lines of their own (id 0).
#   rates.txt      one line per message as it starts: the speaking rate the
#                  module was given for it ($RATE of sd_generic; 0 is the
#                  daemon's default, -100 to 100 as clients set it)
#   log/           the daemon's and the module's logs
#
# Clients should also get SPEECHD_CMD=/bin/false so that, once this daemon is
# gone, libspeechd's autospawn cannot start a real one at the same socket.
#
# Example (shell end-to-end test):
#   dir=$(mktemp -d) && export SPEECHD_ADDRESS=$(start-speechd.sh "$dir")
#   export SPEECHD_CMD=/bin/false
#   ... run the program ...; grep -Fx "Hola" "$dir/spoken.txt"
#   kill "$(cat "$dir/speechd.pid")"; rm -rf "$dir"
set -euo pipefail

foreground=0
if [ "${1:-}" = "--foreground" ]; then
  foreground=1
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--foreground] DIR" >&2
  exit 2
fi
dir=$1
case "$dir" in
  /*) ;;
  *) echo "start-speechd: DIR must be an absolute path" >&2; exit 2 ;;
esac
if ! [[ "$dir" =~ ^[A-Za-z0-9/._-]+$ ]]; then
  echo "start-speechd: DIR may only hold letters, digits and / . _ -" >&2
  exit 2
fi
speak_seconds=${SPEECHD_TEST_SPEAK_SECONDS:-0.3}
if ! [[ "$speak_seconds" =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
  echo "start-speechd: SPEECHD_TEST_SPEAK_SECONDS must be a number" >&2
  exit 2
fi
duration_cmd=${SPEECHD_TEST_DURATION_CMD:-}
if [ -n "$duration_cmd" ]; then
  if ! [[ "$duration_cmd" =~ ^/[A-Za-z0-9/._-]+$ ]] || ! [ -x "$duration_cmd" ]; then
    echo "start-speechd: SPEECHD_TEST_DURATION_CMD must be an executable's absolute path of plain characters" >&2
    exit 2
  fi
fi
idle_timeout=${SPEECHD_TEST_IDLE_TIMEOUT:-60}
if ! [[ "$idle_timeout" =~ ^[0-9]+$ ]]; then
  echo "start-speechd: SPEECHD_TEST_IDLE_TIMEOUT must be whole seconds" >&2
  exit 2
fi
daemon=$(command -v speech-dispatcher) || {
  echo "start-speechd: speech-dispatcher is not installed" >&2
  exit 3
}

mkdir -p "$dir/conf/modules" "$dir/run" "$dir/log"
chmod 700 "$dir/run"
rm -f "$dir/speechd.sock"
touch "$dir/spoken.txt" "$dir/finished.txt" "$dir/events.txt" "$dir/rates.txt"

# No symbol preprocessing and no Include of the system's client settings:
# the text must reach the module exactly as the client sent it.
cat > "$dir/conf/speechd.conf" <<EOF
AudioOutputMethod "libao"
AddModule "capture" "sd_generic" "capture.conf"
DefaultModule capture
DefaultLanguage "es"
LogLevel 3
EOF

# sd_generic substitutes only the first \$DATA (with single quotes escaped for
# the shell), so the text is kept in a variable to write it again. The
# module runs the command (with sh) in its own process group and kills the
# group on stop/cancel, which cuts the sleep before the finished and end
# lines. The module
# splits a message after every delimiter (default "."), whatever the chunk
# length, and rejects an empty delimiter list, so the only delimiter is a
# control character no message holds: one message is one line. The charset
# is UTF-8 so accents and inverted marks pass unchanged (the module's
# default recodes to ISO-8859-1); English too, the language a screen
# reader on a C locale asks for. The command must exit 0: sd_generic kills
# itself when a command fails.
if [ -n "$duration_cmd" ]; then
  sleep_for="\\\"\$($duration_cmd \\\"\$t\\\")\\\""
else
  sleep_for=$speak_seconds
fi
cat > "$dir/conf/modules/capture.conf" <<EOF
GenericExecuteSynth "t='\$DATA'; printf '%s %s start %s\\\\n' \"\$(date +%s.%N)\" \$\$ \"\$t\" >> $dir/events.txt; printf '%s\\\\n' \"\$t\" >> $dir/spoken.txt; printf '%s\\\\n' \"\$RATE\" >> $dir/rates.txt; sleep $sleep_for; printf '%s\\\\n' \"\$t\" >> $dir/finished.txt; printf '%s %s end\\\\n' \"\$(date +%s.%N)\" \$\$ >> $dir/events.txt"
GenericLanguage "es" "es" "utf-8"
GenericLanguage "en" "en" "utf-8"
GenericMaxChunkLength 1000000
GenericDelimiters "$(printf '\001')"
AddVoice "es" "MALE1" "es"
DefaultVoice "es"
EOF

args=(-s -t "$idle_timeout" -C "$dir/conf" -c unix_socket -S "$dir/speechd.sock"
      -L "$dir/log" -P "$dir/speechd.pid")
export XDG_RUNTIME_DIR="$dir/run"

if [ $foreground -eq 1 ]; then
  exec "$daemon" "${args[@]}"
fi

"$daemon" "${args[@]}" > "$dir/log/stdout.log" 2>&1 < /dev/null &
pid=$!
echo "$pid" > "$dir/speechd.pid"
# Wait (at most 10 s) for the socket to appear.
for _ in $(seq 1 200); do
  if [ -S "$dir/speechd.sock" ]; then
    echo "unix_socket:$dir/speechd.sock"
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    break
  fi
  sleep 0.05
done
echo "start-speechd: the daemon did not start; see $dir/log" >&2
kill "$pid" 2>/dev/null || true
exit 1
