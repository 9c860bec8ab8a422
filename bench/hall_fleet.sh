#!/usr/bin/env bash
# The fleet's figures (docs/figures.md): ten hall servers of eight halls and
# one redis-server on loopback, beside one server alone. Prints the machine's
# load before and after, as every figure here is read against it.
set -euo pipefail
build=${1:-build}
uptime
"$build/bench/hall_fleet" "$build/ecopista-hall"
uptime
