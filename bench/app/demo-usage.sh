#!/usr/bin/env bash
# CPU seconds and peak memory of the headless demo over a fixed time (default
# 60 s) against the simulated 1 Hz receiver, connection search included. The
# figures include the simulator, which the viewer starts and waits for.
# Usage: demo-usage.sh PATH/TO/veltrana [SECONDS]
set -euo pipefail
viewer=${1:?usage: demo-usage.sh PATH/TO/veltrana [SECONDS]}
seconds=${2:-60}
report=$(mktemp)
trap 'rm -f "$report"' EXIT
/usr/bin/time -v -o "$report" "$viewer" --demo --headless --seconds "$seconds" > /dev/null
user=$(awk -F': ' '/User time/ {print $2}' "$report")
system=$(awk -F': ' '/System time/ {print $2}' "$report")
peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report")
echo "veltrana --demo --headless --seconds $seconds"
echo "  wall clock          $wall"
echo "  CPU seconds         $(awk "BEGIN {print $user + $system}") (user $user, system $system)"
echo "  peak resident set   $peak KiB"
