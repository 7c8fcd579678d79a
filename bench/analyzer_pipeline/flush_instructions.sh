#!/usr/bin/env bash
# Instructions of one interval flush per thread of the table, in the agent's
# monitor mode, busy and idle (see analyzer_pipeline_bench.cpp), at 1x, 4x and
# 16x the base thread count, beside one hash-map find of a thread id in a
# table of that size, under callgrind: the flush function whole, divided by
# its calls and the threads the table held.
#   bench/analyzer_pipeline/flush_instructions.sh [build directory]
set -euo pipefail
build=${1:-build/release}
program="$build/bench/analyzer_pipeline/analyzer_pipeline_bench"

source "$(dirname "$0")/../callgrind_per_call.sh"

# The threads counter of the last run's benchmark line (printed as 20.001k).
threads() {
	awk '/threads=/ { for (i = 1; i <= NF; i++) if ($i ~ /^threads=/) { sub("threads=", "", $i); v = $i } }
		END { m = 1; if (v ~ /k$/) m = 1000; if (v ~ /M$/) m = 1000000
			sub(/[kM]$/, "", v); printf "%.0f", v * m }' "$out/log"
}

printf '%-10s %-6s %8s %12s\n' threads_x kind threads instr/thread
for x in 1 4 16; do
	for kind in busy idle; do
		per_call=$(callgrind_per_call "$program" "^flush/monitor_$kind/threads_x:$x/" \
			interval_flush "$out")
		n=$(threads)
		printf '%-10s %-6s %8s %12.1f\n' "$x" "$kind" "$n" "$(echo "$per_call / $n" | bc -l)"
	done
	n=$((1250 * x))
	per_call=$(callgrind_per_call "$program" "^flush/anchor_map_find/$n/" map_find_pass "$out")
	printf '%-10s %-6s %8s %12.1f\n' "$x" anchor "$n" "$(echo "$per_call / $n" | bc -l)"
done
