#!/bin/bash
# Builds the filter-language libFuzzer target under the address and
# undefined-behaviour sanitizers (see scripts/build-fuzz.sh) and runs it for a
# while, seeded with the filter texts of filter_seeds/ (which the filter tests
# also replay).
#   run_filter_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/filter_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" filter_fuzz)
mkdir -p "$work/corpus"
cp "$here"/filter_seeds/* "$work/corpus/"
"$fuzz_binary" -max_total_time="$seconds" -max_len=512 -timeout=10 -rss_limit_mb=2048 \
	"$work/corpus"
