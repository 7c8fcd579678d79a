#!/usr/bin/env bash
# Instructions of a pod list into the client's state against JsonCpp's parse
# of the same document, at 2,500, 10,000 and 40,000 pods, under callgrind (a
# shared machine has no steady clock): each pass function is profiled whole,
# nothing of the benchmark around it.
#   bench/k8s_api/list_instructions.sh [build directory]
# (build/release by default)
set -euo pipefail
build=${1:-build/release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions of program's run of filter inside function f.
count() {
	local filter=$1 f=$2
	taskset -c 2-7 valgrind --tool=callgrind --collect-atstart=no "--toggle-collect=*$f(*" \
		--callgrind-out-file="$out/cg" "$build/bench/k8s_api/k8s_api_bench" \
		--benchmark_filter="$filter" >"$out/log" 2>&1
	awk '/^totals:/ {print $2}' "$out/cg"
}

for pods in 2500 10000 40000; do
	list=$(count "^k8s_api/list_into_state/$pods/" list_into_state_pass)
	anchor=$(count "^k8s_api/anchor_jsoncpp_parse_list/$pods/" jsoncpp_parse_pass)
	echo "pods $pods list_into_state $list jsoncpp_parse $anchor ratio $(awk -v a="$list" -v b="$anchor" 'BEGIN { printf "%.2f", a / b }')"
done
