#!/usr/bin/env bash
# ecopista-hall and redis-server measured the same way by bench/hall_load:
# one load generator speaking both protocols (hall status_request lines, redis
# RESP PING), one request in flight per connection, each server pinned to
# CPU 0 and the generator to CPU 1, every point repeated (3 times by
# default, hall and redis runs interleaved so that a change in the machine's
# load hits both), and a table of medians (min-max) at the end.
#
#   bench/hall_load.sh [BUILD_DIR]        (default: build)
#
# Needs hall_load and ecopista-hall built in BUILD_DIR and redis-server
# installed (the bench-only packages are listed in bench/packages.txt).
# Environment: HALL_LOAD_CLIENTS ("100 1000 5000"), HALL_LOAD_SECONDS (5),
# HALL_LOAD_REPS (3), HALL_LOAD_PACED_CLIENTS (1000), HALL_LOAD_PACED_SECONDS
# (10), HALL_LOAD_RATE (2 requests per second per connection),
# HALL_LOAD_REQUEST (status; "lanes" drives the hall with enter_lane /
# leave_lane+status_request instead), HALL_LOAD_HOLD (500 half-line holders
# for the time-out check; 0 skips it), HALL_LOAD_NICE (0; a negative value
# raises generator and servers alike above a machine busy with other work,
# as root). The paced load runs twice: at ordinary priority, and with
# generator and server under SCHED_FIFO (as root; HALL_LOAD_FIFO=0 skips it),
# which shows the round trip of the servers themselves when other work on a
# busy machine would otherwise delay every wake-up by milliseconds.
# HALL_LOAD_FIFO_SATURATED=1 runs the saturated points under SCHED_FIFO too,
# so that each server gets a whole core however busy the machine is; this
# holds both cores for the length of each run, so it is off by default.
# HALL_LOAD_SCENARIO=shared runs instead the shared hall: HALL_LOAD_CLIENTS
# (1000) players, HALL_LOAD_LANES (100) head-to-head games of two, a ball
# every HALL_LOAD_BALL_SECONDS (3, jittered) per lane, HALL_LOAD_WALKERS (100)
# players walking at HALL_LOAD_STEPS (2.6) steps per second, the rest
# standing, for HALL_LOAD_SECONDS (20), HALL_LOAD_REPS (3) times; it reports
# the delivery latency of each event to every listener and the server's CPU
# per event (it needs no redis). With HALL_LOAD_FIFO=1 (the default) generator
# and server run under SCHED_FIFO (as root), so that other work on a busy
# machine does not delay their wake-ups; 0 runs them at ordinary priority.
# Before each shared run the script measures the machine's floor: the
# kernel's own cost of sending one line to each of HALL_LOAD_CLIENTS loopback
# listeners, with no server at all (hall_load --scenario floor), so that the
# server's figures stand beside the least any server with one connection
# per player could do on this machine at that moment. HALL_LOAD_HALLS (1)
# spreads the players, games and walkers evenly over that many halls; a list
# ("1 20") runs each in turn after the same floor. HALL_LOAD_TRANSPORT (tcp)
# says how the players connect: "tcp" (one JSON object per line), "ws" (the
# hall's WebSocket port, Beast clients, one object per message), or "tcp ws"
# for both, one after the other at each point, the order swapped every
# repetition; the summary then gives medians (min-max) of each and the ratio
# WebSocket / TCP of the medians.
# HALL_LOAD_SCENARIO=halls is the shared scenario with HALL_LOAD_HALLS "1 20"
# (1,000 players in one hall, then in 20 halls of 50), followed by the idle
# cost: HALL_LOAD_IDLE_CLIENTS (5000) greeted idle players in one hall, then
# spread over HALL_LOAD_IDLE_HALLS (100) halls, each run's resident memory per
# connection.
# HALL_LOAD_WS=1 adds the hall over its WebSocket port (target hall-ws, Beast
# clients) beside the TCP hall in the saturated points (the paced load is
# measured over TCP only). HALL_LOAD_SCENARIO=idle-memory measures instead
# the server's resident memory per greeted idle player over TCP and over
# WebSocket, HALL_LOAD_CLIENTS (5000) players each, HALL_LOAD_REPS (1) times:
# with everyone in, and again once the hall is quiet and has handed its free
# heap back (what the walk-in's news left behind no longer counts); it needs
# no redis. There HALL_LOAD_FIFO (0) set to 1 runs generator and server under
# SCHED_FIFO (as root), so that a busy machine's other work does not set the
# walk-in's pace; it holds both cores for the whole walk-in.
# Only 127.0.0.1 is contacted; every run is bounded in time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

# Both summaries read the generator's `result key=value ...` lines through
# field("key"), the value of that key on the current line ("" when absent).
awk_field='
function field(name,   i, kv) {
  for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  return ""
}'
# Median, least and greatest of a space-separated list of numbers.
awk_stats='
function med(list,   n, a, i, j, t) {
  n = split(list, a, " ")
  for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
  if (n % 2) return a[(n + 1) / 2]
  return (a[n / 2] + a[n / 2 + 1]) / 2
}
function lo(list,   n, a, i, m) { n = split(list, a, " "); m = a[1]; for (i = 2; i <= n; i++) if (a[i] + 0 < m + 0) m = a[i]; return m }
function hi(list,   n, a, i, m) { n = split(list, a, " "); m = a[1]; for (i = 2; i <= n; i++) if (a[i] + 0 > m + 0) m = a[i]; return m }
function cell(list, fmt) { return sprintf(fmt " (" fmt "-" fmt ")", med(list), lo(list), hi(list)) }'
machine() { echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"; }
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

ulimit -n "$(ulimit -Hn)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

if [ "${HALL_LOAD_SCENARIO:-requests}" = idle-memory ]; then
  echo "machine: $(machine)"
  echo "load average before: $(load_average)"
  for rep in $(seq "${HALL_LOAD_REPS:-1}"); do
    for target in hall hall-ws; do
      # Every arrival is news to everyone in: the walk-in is quadratic.
      timeout 1500 "$build/bench/hall_load" --target "$target" --server "$build/ecopista-hall" \
        --clients "${HALL_LOAD_CLIENTS:-5000}" --saturated-seconds 0 --trim 1 --fifo "${HALL_LOAD_FIFO:-0}" \
        | tee -a "$out"
    done
  done
  echo "load average after: $(load_average)"
  awk "$awk_field"'/^memory / { printf "%-8s %6s players: walk-in %6.1f s, %6.0f bytes each just after it, %6.0f once trimmed (resident %s KiB empty, %s, %s)\n", \
    field("target"), field("clients"), field("walk_in_s"), field("bytes_per_idle_conn"), field("bytes_per_idle_conn_trimmed"), \
    field("rss_empty_kib"), field("rss_idle_kib"), field("rss_trimmed_kib") }' "$out"
  exit 0
fi

scenario=${HALL_LOAD_SCENARIO:-requests}
if [ "$scenario" = shared ] || [ "$scenario" = halls ]; then
  halls_list=${HALL_LOAD_HALLS:-1}
  [ "$scenario" = halls ] && halls_list=${HALL_LOAD_HALLS:-"1 20"}
  echo "machine: $(machine)"
  echo "load average before: $(load_average)"
  for rep in $(seq "${HALL_LOAD_REPS:-3}"); do
    timeout 120 "$build/bench/hall_load" --scenario floor --server "$build/ecopista-hall" \
      --clients "${HALL_LOAD_CLIENTS:-1000}" --seconds 10 --fifo "${HALL_LOAD_FIFO:-1}" | tee -a "$out"
    transports=${HALL_LOAD_TRANSPORT:-tcp}
    # Every other repetition the other way round, so that neither always
    # runs first.
    [ $((rep % 2)) = 0 ] && transports=$(echo "$transports" | tr ' ' '\n' | tac | tr '\n' ' ')
    for halls in $halls_list; do
      for transport in $transports; do
        timeout 300 "$build/bench/hall_load" --scenario shared --server "$build/ecopista-hall" \
          --clients "${HALL_LOAD_CLIENTS:-1000}" --lanes "${HALL_LOAD_LANES:-100}" \
          --walkers "${HALL_LOAD_WALKERS:-100}" --steps-per-second "${HALL_LOAD_STEPS:-2.6}" \
          --ball-seconds "${HALL_LOAD_BALL_SECONDS:-3}" --seconds "${HALL_LOAD_SECONDS:-20}" \
          --fifo "${HALL_LOAD_FIFO:-1}" --halls "$halls" --transport "$transport" | tee -a "$out"
      done
    done
  done
  if [ "$scenario" = halls ]; then
    idle=${HALL_LOAD_IDLE_CLIENTS:-5000}
    idle_halls=${HALL_LOAD_IDLE_HALLS:-100}
    for rep in $(seq "${HALL_LOAD_REPS:-3}"); do
      for halls in 1 "$idle_halls"; do
        timeout 180 "$build/bench/hall_load" --target hall --server "$build/ecopista-hall" --clients "$idle" \
          --saturated-seconds 0 --paced-seconds 0 --halls "$halls" \
          --hall-players $(( (idle + halls - 1) / halls )) | grep '^memory ' | tee -a "$out"
      done
    done
  fi
  echo "load average after: $(load_average)"
  awk "$awk_field$awk_stats"'
  BEGIN { printf "\n%-5s %-4s %-5s %-6s %-7s | %-8s %-7s %-11s | %-7s %-7s %-12s %-8s %-8s | %-9s %-10s %-11s | %-7s %s\n", \
    "run", "via", "halls", "conns", "walkers", "moves/s", "balls/s", "deliveries/s", "p50 ms", "p99 ms", "footstep p99", \
    "ball p99", "max ms", "server CPU", "us/event", "us/delivery", "loadavg", "gen CPU/failures" }
  /^result scenario=floor/ {
    floors[++nf] = sprintf("%-5d listeners=%s  kernel us/send=%s  broadcast p50=%s ms  p99=%s ms  loadavg=%s", nf, \
      field("listeners"), field("cpu_us_per_send"), field("fanout_p50_ms"), field("fanout_p99_ms"), field("loadavg"))
  }
  /^result scenario=shared/ {
    s = field("seconds"); n++
    printf "%-5d %-4s %-5s %-6s %-7s | %-8.0f %-7.1f %-11.0f | %-7s %-7s %-12s %-8s %-8s | %-9s %-10s %-11s | %-7s %s\n", n, \
      field("transport"), field("halls"), field("clients"), field("walkers"), field("moves") / s, field("throws") / s, field("deliveries") / s, \
      field("p50_ms"), field("p99_ms"), field("footstep_p99_ms"), field("ball_p99_ms"), field("max_ms"), \
      field("server_busy"), field("cpu_us_per_event"), field("cpu_us_per_delivery"), field("loadavg"), \
      field("generator_busy") "/" field("failures")
    arrivals[n] = sprintf("%-5d %-3s halls=%-3s p50=%s ms  p99=%s ms  footstep p99=%s ms  ball p99=%s ms  max=%s ms", n, \
      field("transport"), field("halls"), field("arrival_p50_ms"), field("arrival_p99_ms"), field("arrival_footstep_p99_ms"), \
      field("arrival_ball_p99_ms"), field("arrival_max_ms"))
  }
  /^memory / {
    idle[++ni] = sprintf("%-5d halls=%-4s clients=%s  resident idle=%s KiB (empty %s KiB)  per connection=%s bytes", ni, \
      field("halls"), field("clients"), field("rss_idle_kib"), field("rss_empty_kib"), field("bytes_per_idle_conn"))
  }
  /^result scenario=shared/ {
    k = field("halls") " " field("transport")
    if (!(k in seen)) { seen[k] = 1; keys[++nk] = k }
    per_s[k] = per_s[k] " " field("deliveries") / s; arrival[k] = arrival[k] " " field("arrival_p99_ms")
    per_delivery[k] = per_delivery[k] " " field("cpu_us_per_delivery"); per_event[k] = per_event[k] " " field("cpu_us_per_event")
  }
  END {
    if (nk > 0) {
      printf "\nMedian (min-max) of each point:\n%-5s %-4s | %-22s | %-22s | %-22s | %s\n", "halls", "via", \
        "deliveries/s", "arrival p99 ms", "server us/delivery", "server us/event"
      for (i = 1; i <= nk; i++) {
        k = keys[i]; split(k, parts, " ")
        printf "%-5s %-4s | %-22s | %-22s | %-22s | %s\n", parts[1], parts[2], cell(per_s[k], "%.0f"), \
          cell(arrival[k], "%.2f"), cell(per_delivery[k], "%.2f"), cell(per_event[k], "%.0f")
      }
      for (i = 1; i <= nk; i++) {
        split(keys[i], parts, " "); t = parts[1] " tcp"; w = parts[1] " ws"
        if (parts[2] != "tcp" || !(w in seen)) continue
        printf "halls=%s WebSocket / TCP: deliveries/s %.2f, arrival p99 %.2f, server us/delivery %.2f, us/event %.2f\n", \
          parts[1], med(per_s[w]) / med(per_s[t]), med(arrival[w]) / med(arrival[t]), \
          med(per_delivery[w]) / med(per_delivery[t]), med(per_event[w]) / med(per_event[t])
      }
    }
    print "\nArrival in the listener'"'"'s socket (kernel receive stamps; the table above is when the generator read it):"
    for (i = 1; i <= n; i++) print arrivals[i]
    print "\nThe machine'"'"'s floor (no server: one line to each listener, every 20 ms):"
    for (i = 1; i <= nf; i++) print floors[i]
    if (ni > 0) {
      print "\nGreeted idle players (resident memory of the server):"
      for (i = 1; i <= ni; i++) print idle[i]
    }
  }' "$out"
  exit 0
fi
clients_list=${HALL_LOAD_CLIENTS:-"100 1000 5000"}
seconds=${HALL_LOAD_SECONDS:-5}
reps=${HALL_LOAD_REPS:-3}
paced_clients=${HALL_LOAD_PACED_CLIENTS:-1000}
paced_seconds=${HALL_LOAD_PACED_SECONDS:-10}
rate=${HALL_LOAD_RATE:-2}
request=${HALL_LOAD_REQUEST:-status}
hold=${HALL_LOAD_HOLD:-500}
nice=${HALL_LOAD_NICE:-0}
fifo=${HALL_LOAD_FIFO:-1}
fifo_saturated=${HALL_LOAD_FIFO_SATURATED:-0}
ws_target=""
[ "${HALL_LOAD_WS:-0}" = 1 ] && ws_target=hall-ws
gen="$build/bench/hall_load"
hall="$build/ecopista-hall"
redis=$(command -v redis-server || true)
if [ -z "$redis" ]; then
  echo "redis-server is not installed (see bench/packages.txt)" >&2
  exit 1
fi

echo "machine: $(machine); $("$redis" --version | cut -d' ' -f1-3)"
echo "load average before: $(load_average); request: $request; nice: $nice; saturated under SCHED_FIFO: $fifo_saturated"

run() {  # target clients saturated_seconds paced_seconds fifo
  local server=$hall
  [ "$1" = redis ] && server=$redis
  [ "$1" = hall-ws ] && [ "$4" != 0 ] && return 0  # paced: TCP only
  timeout 180 "$gen" --target "$1" --server "$server" --clients "$2" --request "$request" \
    --saturated-seconds "$3" --paced-seconds "$4" --paced-rate "$rate" --nice "$nice" --fifo "$5" | tee -a "$out"
}
for rep in $(seq "$reps"); do
  for n in $clients_list; do
    for target in hall redis ${ws_target}; do run "$target" "$n" "$seconds" 0 "$fifo_saturated"; done
  done
  for target in hall redis; do run "$target" "$paced_clients" 0 "$paced_seconds" 0; done
  if [ "$fifo" = 1 ]; then
    for target in hall redis; do run "$target" "$paced_clients" 0 "$paced_seconds" 1; done
  fi
done
echo "load average after: $(load_average)"

# Median and range of each figure over the repetitions.
awk "$awk_field$awk_stats"'
/^result / {
  phase = field("phase"); if (field("sched") == "fifo") phase = phase "/fifo"
  key = phase " " field("clients") " " field("target")
  if (!(key in seen)) { seen[key] = 1; order[++count] = key }
  rps[key] = rps[key] " " field("req_per_s"); cpu[key] = cpu[key] " " field("cpu_us_per_req")
  p50[key] = p50[key] " " field("p50_ms"); p99[key] = p99[key] " " field("p99_ms")
  busy[key] = busy[key] " " field("server_busy"); fails[key] += field("failures")
}
END {
  printf "\n%-14s %6s %-6s | %-24s | %-22s | %-24s | %-24s | %-18s | %s\n", "phase", "conns", "server", \
    "req/s median (min-max)", "CPU us/req", "p50 ms", "p99 ms", "server CPU busy", "failures"
  for (i = 1; i <= count; i++) {
    k = order[i]; split(k, parts, " ")
    printf "%-14s %6s %-6s | %-24s | %-22s | %-24s | %-24s | %-18s | %d\n", parts[1], parts[2], parts[3], \
      cell(rps[k], "%.0f"), cell(cpu[k], "%.2f"), cell(p50[k], "%.3f"), cell(p99[k], "%.3f"), \
      cell(busy[k], "%.2f"), fails[k]
  }
}' "$out"

echo
grep '^memory ' "$out" | awk '$2 == "target=hall"' | sort -u -t' ' -k3,3 | sed 's/^/  /' || true

if [ "$hold" -gt 0 ]; then
  echo
  echo "time-out check: $hold half-line connections on a hall of $hold, default time-outs"
  timeout 120 "$gen" --hold-open "$hold" --server "$hall" --nice "$nice"
fi
