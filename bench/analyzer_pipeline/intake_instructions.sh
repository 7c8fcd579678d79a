#!/usr/bin/env bash
# The analyzer's own cost per event at its hook (the inspector's event
# processor), at 1x, 4x and 16x the base thread count, in the agent's default
# mode: the hook profiled whole under callgrind, what it calls included but
# the interval flush, divided by the events it took. Beside it, in the same
# run, its anchor: the inspector's pass alone per event; then the analyzer's
# whole pass per event, flushes included, and the times per event of both
# passes outside callgrind. One row per setup: without an infrastructure
# state ("monitor"), with the one the agent always makes, on a host outside
# a cluster ("monitor_state"), and with the security feature on, which has
# the state refreshed with every event ("monitor_secure").
#   bench/analyzer_pipeline/intake_instructions.sh [build directory, build/release by default]
set -euo pipefail
build=${1:-build/release}
program="$build/bench/analyzer_pipeline/analyzer_pipeline_bench"
# The hook as the inspector calls it, through its event processor interface:
# the interface is the analyzer's first base, so the call lands on the
# function itself (a build whose analyzer puts another base first reaches it
# through a thunk: TVX_INTAKE_HOOK names that).
hook=${TVX_INTAKE_HOOK:-'trovi_analyzer::process_event'}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
source "$(dirname "$0")/../pipeline/callgrind_profile.sh"

# The calls of the hook in the last profile: a function gets an id where it
# is first named, and its calls follow each cfn= line.
hook_calls() {
	awk -v f="$hook(" '
		/^c?fn=/ {
			split($1, key, "="); id = key[2]
			if (index($0, " ") > 0) names[id] = substr($0, index($0, " ") + 1)
			current = /^cfn=/ ? names[id] : ""; next
		}
		/^calls=/ && current != "" {
			if (index(current, f) == 1) { split($1, c, "="); calls += c[2] }
			current = ""
		}
		END { print calls + 0 }' "$out/cg"
}

totals() { awk '/^totals:/ {print $2}' "$out/cg"; }

printf '%-9s %-15s %12s %14s %14s %12s %12s\n' threads_x setup intake_ir_ev anchor_ir_ev \
	analyzer_ir_ev anchor_ns_ev analyzer_ns_ev
for x in 1 4 16; do
	run="events_x:4/threads_x:$x/"
	profile analyzer_pipeline_bench "^loop/anchor_inspector/$run" pipeline_pass
	anchor=$(totals)
	taskset -c 2-7 "$program" \
		--benchmark_filter="^loop/(anchor_inspector|analyzer_monitor|analyzer_monitor_state|analyzer_monitor_secure)/$run" \
		>"$out/time" 2>&1
	ns() { awk -v b="loop/$1/$run" 'index($1, b) == 1 { for (i = 1; i <= NF; ++i)
		if ($i ~ /^ns_per_event=/) { sub("ns_per_event=", "", $i); print $i } }' "$out/time"; }
	for setup in monitor monitor_state monitor_secure; do
		profile analyzer_pipeline_bench "^loop/analyzer_$setup/$run" "$hook" 'trovi_analyzer::flush'
		events=$(hook_calls)
		intake=$(totals)
		profile analyzer_pipeline_bench "^loop/analyzer_$setup/$run" pipeline_pass
		analyzer=$(totals)
		awk -v x="$x" -v s="$setup" -v e="$events" -v i="$intake" -v a="$anchor" -v w="$analyzer" \
			-v an="$(ns anchor_inspector)" -v wn="$(ns "analyzer_$setup")" \
			'BEGIN { printf "%-9s %-15s %12.1f %14.1f %14.1f %12s %12s\n", x, s, i / e, a / e, w / e, an, wn }'
	done
done
