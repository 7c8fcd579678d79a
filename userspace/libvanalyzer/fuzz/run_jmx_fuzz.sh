#!/bin/bash
# Builds the Java metrics reply's libFuzzer target with clang under the
# address and undefined-behaviour sanitizers and runs it for a while, seeded
# with a few replies (first byte: bit 0 filters names, the rest is the
# attribute limit).
#   run_jmx_fuzz.sh [seconds] [work directory]
# Built in the one fuzz build of the libraries (scripts/build-fuzz.sh).
# Crashing inputs are left in the work directory.
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/jmx_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus" "$work/crashes"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" jmx_fuzz)
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
printf '\x15{"body":[{"pid":1,"name":"a","beans":[{"name":"b","attributes":[{"name":"keep.x","alias":"y.drop","value":3,"type":1,"unit":2,"scale":4,"segment_by":{"k":"v"}}]}]}]}' \
	>"$work/corpus/filtered"
printf '\x08{"body":{"p":{"pid":2,"name":"c","beans":{"b":{"name":"d","attributes":[{"name":"u","subattributes":[{"name":"v","subattributes":[{"name":"w","value":1}]}]}]}}}}}' \
	>"$work/corpus/nested"
printf '\x04{"body":[{"pid":3,"beans":[{"attributes":[{"name":"a","value":"s"},{"name":"b","value":1,"subattributes":[]}]}]},{"pid":3},{"pid":"x"}]}' \
	>"$work/corpus/repeated"
"${binaries[0]}" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/jmx_" "$work/corpus"
