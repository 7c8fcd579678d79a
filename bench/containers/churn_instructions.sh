#!/usr/bin/env bash
# Instructions per container of the container table's churn (stored, then
# gone by a destroy event or the table's flush) beside its anchor, a map that
# stores and erases the same records, at 1,000, 4,000 and 16,000 containers,
# under callgrind: each benchmark is profiled inside the one function it
# calls per iteration, per call and per container of a call.
#   bench/containers/churn_instructions.sh [build directory]
# (build/release by default)
set -euo pipefail
build=${1:-build/release}
# shellcheck source=../callgrind_per_call.sh
source "$(dirname "$0")/../callgrind_per_call.sh"

per_call() {
	callgrind_per_call "$build/bench/containers/containers_bench" "$1" "$2" "$out"
}

for containers in 1000 4000 16000; do
	churn=$(per_call "^BM_container_churn/$containers\$" churn_pass)
	anchor=$(per_call "^BM_anchor_map_churn/$containers\$" anchor_map_pass)
	awk -v n="$containers" -v a="$churn" -v b="$anchor" 'BEGIN {
		printf "containers %d churn %.0f anchor %.0f instructions per container, ratio %.2f\n",
			n, a / n, b / n, a / b }'
done
