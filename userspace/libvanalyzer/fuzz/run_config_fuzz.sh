#!/bin/bash
# Builds the configuration-text libFuzzer target with clang under the address
# and undefined-behaviour sanitizers and runs it for a while, seeded with
# rule texts and /proc lines (first byte below 0x80: a rule text; else
# 0x80 a stat line, 0x81 a status text, 0x82 memory.stat).
#   run_config_fuzz.sh [seconds] [work directory]
# Built in the one fuzz build of the libraries (scripts/build-fuzz.sh).
# Crashing inputs are left in the work directory.
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/config_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus" "$work/crashes"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" config_fuzz)
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
printf '\x00{container.label.app}' >"$work/corpus/label"
printf '\x00web\n{container.label}x{y' >"$work/corpus/bare_label"
printf '\x008080' >"$work/corpus/port"
printf '\x0065616' >"$work/corpus/wide_port"
printf '\x80%s' "1 (a b) S 1 1 1 0 -1 4194560 7 0 3 0 10 2 0 0 20 0 1 0 100 1000 25" \
	>"$work/corpus/stat"
printf '\x81Name:\tx\nVmSize:\t21474871804 kB\nVmRSS:\t200 kB\nVmSwap:\t0 kB\n' \
	>"$work/corpus/status"
printf '\x82cache 1\nrss 2\ninactive_file 3\ntotal_inactive_file 4\n' >"$work/corpus/memory"
"${binaries[0]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/config_" "$work/corpus"
