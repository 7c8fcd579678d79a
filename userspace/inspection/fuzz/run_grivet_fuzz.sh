#!/bin/bash
# Builds the grivet readers' libFuzzer target under the address and
# undefined-behaviour sanitizers (see scripts/build-fuzz.sh) and runs it for
# a while, seeded with the inputs of grivet_seeds/.
#   run_grivet_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/grivet_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" grivet_fuzz)
mkdir -p "$work/corpus"
cp "$here"/grivet_seeds/* "$work/corpus/"
"$fuzz_binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
	-artifact_prefix="$work/" "$work/corpus"
