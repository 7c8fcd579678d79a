#!/bin/bash
# Builds the statsd libFuzzer target with clang under the address and
# undefined-behaviour sanitizers (in the one fuzz build of the libraries,
# scripts/build-fuzz.sh) and runs it for a while from captured statsite
# output and statsd datagrams (seeds/statsd_fuzz/, which the test build
# replays).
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
cp "$here"/seeds/statsd_fuzz/* "$work/corpus/"
"${binaries[0]}" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/statsd_" "$work/corpus"
