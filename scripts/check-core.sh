#!/usr/bin/env bash
# Proves the core free of the hosts' libraries: none of its sources is
# compiled with a wx, SDL or speech-dispatcher include path, none of its
# objects refers to a symbol of wx, SDL, SDL_mixer, libspeechd, the socket
# calls, threads, or the process and file-lock calls of the desktop's file
# store (flock, kill, getpid), and none reads /proc.
# Usage: check-core.sh compile_commands.json core-archive...
set -euo pipefail
commands=$1
shift
src=$(cd "$(dirname "$0")/../src" && pwd)

status=0
# compile_commands.json holds one "command" line followed by its "file" line.
bad_includes=$(awk -v src="$src/" -v desktop="$src/desktop/" '
  /"command":/ { cmd = $0 }
  /"file":/ {
    file = $0; sub(/.*"file": *"/, "", file); sub(/".*/, "", file)
    if (index(file, src) == 1 && index(file, desktop) != 1 &&
        cmd ~ /(wx|SDL|speech-dispatcher|libspeechd)/) print file
  }' "$commands")
if [ -n "$bad_includes" ]; then
  echo "core sources compiled with a host library's include path:" >&2
  echo "$bad_includes" >&2
  status=1
fi

forbidden='^(SDL_.*|Mix_.*|spd_.*|.*wx[A-Z_].*|.*wxWidgets.*|socket|connect|bind|listen|accept4?|getaddrinfo|freeaddrinfo|poll|ppoll|epoll_.*|send|sendto|sendmsg|recv|recvfrom|recvmsg|eventfd|pthread_.*|std::thread.*|std::jthread.*|std::condition_variable.*|flock|kill|getpid)$'
for archive in "$@"; do
  hits=$(nm -C --undefined-only "$archive" | sed -n 's/^ *[Uw] //p' | sed 's/(.*//' | grep -E "$forbidden" | sort -u || true)
  if [ -n "$hits" ]; then
    echo "$(basename "$archive") refers to a host library:" >&2
    echo "$hits" >&2
    status=1
  fi
  # A path into /proc is a string in the object's data.
  proc=$(strings -a "$archive" | grep '/proc/' | sort -u || true)
  if [ -n "$proc" ]; then
    echo "$(basename "$archive") reads /proc:" >&2
    echo "$proc" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "core: $# archives free of wx, SDL, libspeechd, sockets, threads, flock, kill, getpid and /proc"
exit "$status"
