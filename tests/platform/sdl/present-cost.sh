#!/usr/bin/env bash
# What an idle window costs on the SDL presenter: a 50 ms timer that changes
# an 8 x 8 square each tick, for SECONDS seconds under a private Xvfb. Prints
# the ticks per second the program saw and the share of one core it used,
# from /proc. A measurement, not a test: it asserts nothing.
#   present-cost.sh PROGRAM [SECONDS]
set -eu
program=$1
seconds=${2:-10}
here=$(dirname "$0")
. "$here/../../lib.sh"
out=$(mktemp)
startXvfb
trap 'stopXvfb; rm -f "$out"' EXIT

"$program" --idle "$seconds" >"$out" &
pid=$!
waitForLine "$out" ready
ticksPerSecond=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
startCpu=$(cpu)
startTime=$(date +%s.%N)
sleep "$((seconds - 1))"
endCpu=$(cpu)
endTime=$(date +%s.%N)
wait "$pid"
awk -v c0="$startCpu" -v c1="$endCpu" -v t0="$startTime" -v t1="$endTime" -v hz="$ticksPerSecond" \
  'BEGIN { printf "CPU: %.2f%% of one core over %.1f s\n", 100 * (c1 - c0) / hz / (t1 - t0), t1 - t0 }'
grep 'ticks per second' "$out"
