#!/usr/bin/env bash
# Instructions under callgrind (a shared machine has no steady clock), each
# pass function profiled whole and counted per iteration, nothing of the
# benchmark around it:
# - a pod list into the client's state against JsonCpp's parse of the same
#   document, at 2,500, 10,000 and 40,000 pods;
# - the shaping of real pods (shape/), before (libjq) and after (one strict
#   read and the native forms): per pod of a list page of 125, 500 and 2,000
#   pods, per event of 100, 400 and 1,600 watch events.
#   bench/k8s_api/list_instructions.sh [build directory]
# (build/release by default)
set -euo pipefail
build=${1:-build/release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions of function f per iteration of the benchmark named name.
count() {
	local name=$1 f=$2
	taskset -c 2-7 valgrind --tool=callgrind --collect-atstart=no "--toggle-collect=*$f(*" \
		--callgrind-out-file="$out/cg" "$build/bench/k8s_api/k8s_api_bench" \
		--benchmark_filter="^$name\$" --benchmark_min_time=0.001 >"$out/log" 2>&1
	local iterations
	iterations=$(awk -v n="$name" '$1 == n {print $6}' "$out/log")
	awk -v i="$iterations" '/^totals:/ {printf "%d", $2 / i}' "$out/cg"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
per() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", a / b }'; }

for pods in 2500 10000 40000; do
	list=$(count "k8s_api/list_into_state/$pods/iterations:3" list_into_state_pass)
	anchor=$(count "k8s_api/anchor_jsoncpp_parse_list/$pods/iterations:3" jsoncpp_parse_pass)
	echo "pods $pods list_into_state $list jsoncpp_parse $anchor ratio $(ratio "$list" "$anchor")"
done
for pods in 125 500 2000; do
	before=$(count "shape/pod_list_jq_before/$pods" jq_list_pass)
	after=$(count "shape/pod_list_native_after/$pods" native_list_pass)
	echo "list of $pods pods: per pod before $(per "$before" "$pods") after $(per "$after" "$pods") ratio $(ratio "$before" "$after")"
done
for events in 100 400 1600; do
	before=$(count "shape/pod_watch_events_jq_before/$events" jq_chain_pass)
	after=$(count "shape/pod_watch_events_native_after/$events" native_chain_pass)
	echo "$events watch events: per event before $(per "$before" "$events") after $(per "$after" "$events") ratio $(ratio "$before" "$after")"
done
