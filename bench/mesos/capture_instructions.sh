#!/usr/bin/env bash
# Instructions under callgrind (a shared machine has no steady clock) of one
# pass reading a Marathon groups and an apps document into a Mesos state,
# kept uncaptured and captured (each copy queued for capture files), against
# JsonCpp's parse of the same texts, at 1,000, 4,000 and 16,000 apps.
#   bench/mesos/capture_instructions.sh [mesos_bench program]
# (build/release/bench/mesos/mesos_bench by default)
set -euo pipefail
program=${1:-build/release/bench/mesos/mesos_bench}
source "$(dirname "$0")/../callgrind_per_call.sh"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for apps in 1000 4000 16000; do
	plain=$(callgrind_per_call "$program" "^mesos/parse_groups_then_apps/$apps\$" \
		read_documents "$out")
	captured=$(callgrind_per_call "$program" "^mesos/parse_groups_then_apps_captured/$apps\$" \
		read_documents "$out")
	anchor=$(callgrind_per_call "$program" \
		"^mesos/anchor_jsoncpp_parse_groups_and_apps/$apps\$" parse_documents "$out")
	echo "apps $apps uncaptured $plain captured $captured jsoncpp_parse $anchor" \
		"captured/jsoncpp $(ratio "$captured" "$anchor")"
done
