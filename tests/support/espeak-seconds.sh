#!/usr/bin/env bash
# Prints how many seconds espeak-ng's Spanish voice at its default rate takes
# to say "$1", less the time spent finding out, so that a voice sleeping
# for the printed time ends about when espeak-ng would have. For
# SPEECHD_TEST_DURATION_CMD of start-speechd.sh; needs espeak-ng and sox.
set -uo pipefail
start=$(date +%s.%N)
length=$(espeak-ng -v es --stdout "${1:-}" 2>/dev/null | sox -t wav - -n stat 2>&1 | awk '/^Length/ {print $3}')
end=$(date +%s.%N)
awk -v l="${length:-0}" -v s="$start" -v e="$end" 'BEGIN { d = l - (e - s); printf "%.3f\n", (d > 0 ? d : 0) }'
