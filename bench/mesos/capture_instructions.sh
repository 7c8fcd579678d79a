#!/usr/bin/env bash
# Instructions under callgrind (a shared machine has no steady clock) of
# reading a Marathon groups and an apps document into a Mesos state, kept
# uncaptured and captured (each copy queued for capture files), against
# JsonCpp's parse of the same texts, per iteration, at 1,000, 4,000 and
# 16,000 apps.
#   bench/mesos/capture_instructions.sh [mesos_bench program]
# (build/release/bench/mesos/mesos_bench by default)
set -euo pipefail
program=${1:-build/release/bench/mesos/mesos_bench}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Instructions of the functions the patterns name (each profiled whole) per
# iteration of the benchmark named name. A pattern matches no function that
# another it matches calls: callgrind would toggle collection off again inside.
count() {
	local name=$1
	shift
	local toggles=()
	for f in "$@"; do
		toggles+=("--toggle-collect=$f")
	done
	taskset -c 2-7 valgrind --tool=callgrind --collect-atstart=no "${toggles[@]}" \
		--callgrind-out-file="$out/cg" "$program" \
		--benchmark_filter="^$name\$" --benchmark_min_time=0.001 >"$out/log" 2>&1
	local iterations
	iterations=$(awk -v n="$name" '$1 == n {print $6}' "$out/log")
	awk -v i="$iterations" '/^totals:/ {printf "%d", $2 / i}' "$out/cg"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

reads=('*mesos_state_t::parse_groups(*' '*mesos_state_t::parse_apps(*')
for apps in 1000 4000 16000; do
	plain=$(count "mesos/parse_groups_then_apps/$apps" "${reads[@]}")
	captured=$(count "mesos/parse_groups_then_apps_captured/$apps" "${reads[@]}")
	# The string form, which calls the one of a range.
	anchor=$(count "mesos/anchor_jsoncpp_parse_groups_and_apps/$apps" '*Json::Reader::parse(std::*')
	echo "apps $apps uncaptured $plain captured $captured jsoncpp_parse $anchor" \
		"captured/jsoncpp $(ratio "$captured" "$anchor")"
done
