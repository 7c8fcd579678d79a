#!/usr/bin/env bash
# Instructions of each pass of the pipeline benchmarks at 1x, 4x and 16x the
# base thread count (the inspector's loop also with its filter), under
# callgrind (a shared machine has no steady clock): every pass function is
# profiled whole, what was inlined into it included, and nothing of the
# benchmark around it (the file's writing, the timing).
#   bench/pipeline/pass_instructions.sh [build directory [inspector|analyzer]]
# (the build directory build/release by default, both benchmarks by default)
set -euo pipefail
build=${1:-build/release}
only=${2:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

source "$(dirname "$0")/callgrind_profile.sh"

for x in 1 4 16; do
	echo "== threads_x:$x"
	if [[ "$only" != analyzer ]]; then
		profile pipeline_bench \
			"^loop/(next|least_state|anchor_morv_next|anchor_read|anchor_byte_pass)/events_x:4/threads_x:$x/" \
			inspector_pass least_state_run morv_pass 'read_pass<false>' 'read_pass<true>'
		for f in inspector_pass least_state_run morv_pass 'read_pass<false>' 'read_pass<true>'; do
			echo "$f $(inclusive "$f")"
		done
		# The filtered loop in a profile of its own: it shares the pass function.
		profile pipeline_bench \
			"^loop/(next_filtered|anchor_morv_next_beside_filtered)/events_x:4/threads_x:$x/" \
			inspector_pass morv_pass
		echo "inspector_pass_filtered $(inclusive inspector_pass)"
	fi
	if [[ "$only" != inspector ]]; then
		for b in analyzer_troubleshooting anchor_inspector analyzer_monitor; do
			profile analyzer_pipeline_bench "^loop/$b/events_x:4/threads_x:$x/" pipeline_pass
			echo "$b $(awk '/^totals:/ {print $2}' "$out/cg")"
		done
	fi
done
