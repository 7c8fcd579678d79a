#!/bin/bash
# Builds the Java metrics reply's libFuzzer target with clang under the
# address and undefined-behaviour sanitizers and runs it for a while, seeded
# with a few replies (first byte: bit 0 filters names, the rest is the
# attribute limit; seeds/jmx_fuzz/, which the test build replays).
#   run_jmx_fuzz.sh [seconds] [work directory]
# Built in the one fuzz build of the libraries (scripts/build-fuzz.sh).
# Crashing inputs are left in the work directory.
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/jmx_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus" "$work/crashes"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" jmx_fuzz)
cp "$here"/seeds/jmx_fuzz/* "$work/corpus/"
"${binaries[0]}" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/jmx_" "$work/corpus"
