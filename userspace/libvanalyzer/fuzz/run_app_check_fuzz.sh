#!/bin/bash
# Builds the custom-metric results libFuzzer target with clang under the
# address and undefined-behaviour sanitizers (in the one fuzz build of the
# libraries, scripts/build-fuzz.sh) and runs it for a while from the seeds of
# seeds/app_check_fuzz/, which the test build replays (first byte below 0x80:
# a runner reply in JSON after a budget byte; else a scrape result in its
# wire form).
#   run_app_check_fuzz.sh <app_check_fuzz> [seconds] [work directory]
# Crashing inputs are left in the work directory.
set -euo pipefail
target=${1:?usage: run_app_check_fuzz.sh <app_check_fuzz> [seconds] [work directory]}
seconds=${2:-60}
work=${3:-/tmp/app_check_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
if [[ $target != app_check_fuzz ]]; then
	echo "unknown target: $target" >&2
	exit 2
fi
mkdir -p "$work/corpus" "$work/crashes"
cp "$here"/seeds/app_check_fuzz/* "$work/corpus/"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" "$target")
"${binaries[0]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$work/corpus"
