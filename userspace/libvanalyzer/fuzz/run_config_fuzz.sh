#!/bin/bash
# Builds the configuration-text libFuzzer target with clang under the address
# and undefined-behaviour sanitizers and runs it for a while, seeded with
# rule texts and /proc lines (first byte below 0x80: a rule text; else
# 0x80 a stat line, 0x81 a status text, 0x82 memory.stat; seeds/config_fuzz/,
# which the test build replays).
#   run_config_fuzz.sh [seconds] [work directory]
# Built in the one fuzz build of the libraries (scripts/build-fuzz.sh).
# Crashing inputs are left in the work directory.
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/config_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus" "$work/crashes"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" config_fuzz)
cp "$here"/seeds/config_fuzz/* "$work/corpus/"
"${binaries[0]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/config_" "$work/corpus"
