#!/bin/bash
# Builds the statsd libFuzzer target with clang under the address and
# undefined-behaviour sanitizers (in the one fuzz build of the libraries,
# scripts/build-fuzz.sh) and runs it for a while from captured statsite
# output and statsd datagrams.
#   run_statsd_fuzz.sh statsd_fuzz [seconds] [work directory]
# Crashing inputs are left in the work directory.
set -euo pipefail
target=${1:?usage: run_statsd_fuzz.sh <statsd_fuzz> [seconds] [work directory]}
seconds=${2:-60}
work=${3:-/tmp/statsd_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
if [[ $target != statsd_fuzz ]]; then
	echo "unknown target: $target" >&2
	exit 2
fi
mkdir -p "$work/corpus" "$work/crashes"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" statsd_fuzz)
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
printf 'counts.abc+1$hits#a:1,b=2,c|1.000000|100\n' >"$work/corpus/container"
printf 'counts.$hits|1|100\ncounts.hits|2|100\ncounts.x|3|101\n' >"$work/corpus/flushes"
printf 'timers.lat.sum|10|100\ntimers.lat.count|2|100\ntimers.lat.p95|9.5|100\n' >"$work/corpus/timer"
printf 'sets.w+1$u#env:prod|12|100\ntimers.x.p50|nan|100\n' >"$work/corpus/set"
printf '\x01web.requests:1|c\nweb.latency:12|ms|@0.5\nqueue:3|g\n' >"$work/corpus/datagram"
"${binaries[0]}" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/statsd_" "$work/corpus"
