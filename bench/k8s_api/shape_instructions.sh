#!/usr/bin/env bash
# Instructions per pod of the shaping benchmarks (shape/ in k8s_api_bench),
# before (libjq) and after (one strict read and the native forms), under
# callgrind: each pass function is profiled whole, one iteration a size.
#   bench/k8s_api/shape_instructions.sh [build directory]
# (build/release by default)
set -euo pipefail
build=${1:-build/release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions of function f in benchmark name, per iteration.
count() {
	local name=$1 f=$2
	taskset -c 2-7 valgrind --tool=callgrind --collect-atstart=no "--toggle-collect=*$f(*" \
		--callgrind-out-file="$out/cg" "$build/bench/k8s_api/k8s_api_bench" \
		--benchmark_filter="^$name\$" --benchmark_min_time=0.001 >"$out/log" 2>&1
	local iterations
	iterations=$(awk -v n="$name" '$1 == n {print $6}' "$out/log")
	awk -v i="$iterations" '/^totals:/ {printf "%d", $2 / i}' "$out/cg"
}

per() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", a / b }'; }

for pods in 125 500 2000; do
	before=$(count "shape/pod_list_jq_before/$pods" jq_list_pass)
	after=$(count "shape/pod_list_native_after/$pods" native_list_pass)
	echo "list of $pods pods: per pod before $(per "$before" "$pods") after $(per "$after" "$pods") ratio $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", a / b }')"
done
for events in 100 400 1600; do
	before=$(count "shape/pod_watch_events_jq_before/$events" jq_chain_pass)
	after=$(count "shape/pod_watch_events_native_after/$events" native_chain_pass)
	echo "$events watch events: per event before $(per "$before" "$events") after $(per "$after" "$events") ratio $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", a / b }')"
done
