#!/usr/bin/env bash
# Load figures for ecopista-hall beside redis-benchmark's PING on the same
# machine, as the reference for a line-protocol server on loopback.
#   bench/hall_load.sh [BUILD_DIR]   (default build-mp; needs hall_load and
#   ecopista-hall built there, and redis-server + redis-tools installed)
# Each server is pinned to CPU 0 and each load generator to CPU 1. Every run
# is bounded in time; only 127.0.0.1 is contacted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-mp}
seconds=${HALL_LOAD_SECONDS:-5}
clients_list=${HALL_LOAD_CLIENTS:-"100 1000 5000"}

ulimit -n "$(ulimit -Hn)"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== ecopista-hall (enter_lane / status_request round trips, one in flight per player) =="
for n in $clients_list; do
  timeout 120 "$build/bench/hall_load" --server "$build/ecopista-hall" --clients "$n" --seconds "$seconds"
done

if ! command -v redis-server >/dev/null || ! command -v redis-benchmark >/dev/null; then
  echo "redis-server/redis-benchmark not installed: no reference figures"
  exit 0
fi
echo "== redis PING reference (redis-benchmark, one request in flight per client) =="
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
dir=$(mktemp -d)
taskset -c 0 redis-server --bind 127.0.0.1 --port "$port" --save "" --appendonly no \
  --maxclients 10000 --dir "$dir" --logfile "$dir/redis.log" --daemonize no &
redis_pid=$!
trap 'kill $redis_pid 2>/dev/null; wait $redis_pid 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 50); do redis-cli -h 127.0.0.1 -p "$port" ping >/dev/null 2>&1 && break; sleep 0.1; done
cpu_ticks() { awk '{print $14 + $15}' "/proc/$redis_pid/stat"; }
ticks_per_s=$(getconf CLK_TCK)
for n in $clients_list; do
  requests=$(( n * 20 > 50000 ? n * 20 : 50000 ))
  before=$(cpu_ticks)
  out=$(timeout 120 taskset -c 1 redis-benchmark -h 127.0.0.1 -p "$port" -t ping -c "$n" -n "$requests" -q 2>&1 \
    | tr '\r' '\n' | grep -E 'requests per second' || true)
  after=$(cpu_ticks)
  echo "clients=$n ($requests requests per test): server CPU $(awk -v t=$((after - before)) -v h="$ticks_per_s" -v r=$((requests * 2)) \
    'BEGIN { printf "%.2f s = %.1f us per request, %.0f req/s per busy core", t / h, t / h * 1e6 / r, (t > 0 ? r / (t / h) : 0) }')"
  echo "$out" | sed 's/^/  /'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
