#!/usr/bin/env bash
# Instructions per container of the container table's churn (stored, then
# gone by a destroy event or the table's flush) beside its anchor, a map that
# stores and erases the same records, at 1,000, 4,000 and 16,000 containers,
# under callgrind (a shared machine has no steady clock): each benchmark is
# profiled inside the one function it calls per iteration, whose
# instructions are divided by its calls and by the containers of a call.
#   bench/containers/churn_instructions.sh [build directory]
# (build/release by default)
set -euo pipefail
build=${1:-build/release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions per call of function f in the run of benchmark filter.
per_call() {
	local filter=$1 f=$2
	taskset -c 2-7 valgrind --tool=callgrind --collect-atstart=no "--toggle-collect=*$f(*" \
		--callgrind-out-file="$out/cg" "$build/bench/containers/containers_bench" \
		--benchmark_filter="$filter" --benchmark_min_time=0.05 >"$out/log" 2>&1
	# A function gets an id where it is first named (fn= or cfn=); the calls
	# follow each cfn= line.
	awk -v f="$f(" '
		/^totals:/ { total = $2 }
		/^c?fn=/ {
			split($1, key, "="); id = key[2]
			if (index($0, " ") > 0) names[id] = substr($0, index($0, " ") + 1)
			current = /^cfn=/ ? names[id] : ""; next
		}
		/^calls=/ && current != "" {
			if (index(current, f) > 0) { split($1, c, "="); calls += c[2] }
			current = ""
		}
		END { printf "%.1f", (calls > 0 ? total / calls : 0) }' "$out/cg"
}

for containers in 1000 4000 16000; do
	churn=$(per_call "^BM_container_churn/$containers\$" churn_pass)
	anchor=$(per_call "^BM_anchor_map_churn/$containers\$" anchor_map_pass)
	awk -v n="$containers" -v a="$churn" -v b="$anchor" 'BEGIN {
		printf "containers %d churn %.0f anchor %.0f instructions per container, ratio %.2f\n",
			n, a / n, b / n, a / b }'
done
