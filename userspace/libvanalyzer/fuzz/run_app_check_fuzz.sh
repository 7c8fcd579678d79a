#!/bin/bash
# Builds the custom-metric results libFuzzer target with clang under the
# address and undefined-behaviour sanitizers (in the one fuzz build of the
# libraries, scripts/build-fuzz.sh) and runs it for a while from a few seeds
# (first byte below 0x80: a runner reply in JSON after a budget byte; else a
# scrape result in its wire form).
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
printf '\x00\x02%s' '{"pid":7,"expiration_ts":100,"metrics":[["a",0,1,{"type":"pr-g","tags":["env:prod","role"]}],["b",0,"NaN",{"type":"pr-c"}],["drop.x",0,2]],"service_checks":[{"check":"up","status":0}]}' >"$work/corpus/reply"
printf '\x00\x05%s' '{"metrics":[["h",0,{"0.1":5,"1":"x"},{"type":"buckets"}],[{"a":1}],["u",0,3,{"type":"histo"}]]}' >"$work/corpus/buckets"
# A scrape result: url, then one sample named m with value 1.
printf '\x80\x1a\x05http:\x2a\x0c\x0a\x01m\x11\x00\x00\x00\x00\x00\x00\xf0\x3f' >"$work/corpus/scrape"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" "$target")
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
"${binaries[0]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$work/corpus"
