#!/usr/bin/env bash
# Long fuzzing runs, by hand, outside CI (CI runs scripts/fuzz.sh for a few
# seconds per target).
#
#   scripts/fuzz-long.sh [target ...]
#
# Builds the libFuzzer targets with clang in a build of their own and runs
# each named target (all of them when none is named: records, mp_lines,
# hall_session) for FUZZ_SECONDS each (default 600). The corpus of each target
# grows in $out/<name>/corpus across runs, seeded from fuzz/corpus/<name>/;
# crash, leak and timeout inputs land in $out/<name>/ and the run of that
# target is marked FAILED. The summary gives, per target, the executions, the
# coverage (cov: edges, ft: features) and the result as libFuzzer reported
# them at the end, with the load average at start and end.
#
# Environment: FUZZ_SECONDS, ECOPISTA_FUZZ_BUILD_DIR (default build-fuzz),
# FUZZ_OUT (default $build/long), FUZZ_BUILD_JOBS (default: all cores).
# Run it at low priority on a shared machine: nice -n 19 scripts/fuzz-long.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${ECOPISTA_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-600}
out=${FUZZ_OUT:-$build/long}
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DECOPISTA_FUZZ=ON -DECOPISTA_TESTS=OFF -DECOPISTA_BENCH=OFF \
  -DECOPISTA_HOSTS=server >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_targets >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  shopt -s nullglob
  for t in "$build"/fuzz/fuzz_*; do n=$(basename "$t"); names+=("${n#fuzz_}"); done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz-long: no targets built" >&2
  exit 1
fi

summary=()
failed=0
for name in "${names[@]}"; do
  t="$build/fuzz/fuzz_$name"
  if [ ! -x "$t" ]; then
    echo "fuzz-long: no target $name" >&2
    failed=1
    continue
  fi
  dir="$out/$name"
  mkdir -p "$dir/corpus"
  if [ -d "fuzz/corpus/$name" ]; then cp -rn "fuzz/corpus/$name/." "$dir/corpus/"; fi
  log="$dir/run-$(date +%Y%m%dT%H%M%S).log"
  load_start=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "fuzz-long $name: ${seconds}s, log $log"
  status=ok
  if ! "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
       -artifact_prefix="$dir/" "$dir/corpus" >"$log" 2>&1; then
    status=FAILED
    failed=1
  fi
  load_end=$(cut -d' ' -f1-3 /proc/loadavg)
  # The last status line ("#N ... cov: C ft: F corp: ...") and the final
  # statistics give the figures.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$last")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  line="$name: $status, ${execs:-?} executions (${rate:-?}/s), cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?}, load $load_start -> $load_end"
  summary+=("$line")
  echo "$line"
  if [ "$status" = FAILED ]; then
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 20 || true
    ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null || true
  fi
done

echo
echo "fuzz-long summary (${seconds}s per target):"
printf '  %s\n' "${summary[@]}"
exit $failed
