#!/bin/bash
# Builds the ring-reader libFuzzer target with clang under the address and
# undefined-behaviour sanitizers (in the one fuzz build of the libraries,
# scripts/build-fuzz.sh) and runs it for a while, seeded with the ring
# contents of seeds/ring_merge_fuzz/ (which the test build replays; first
# byte even: a kernel-module ring, odd: a perf ring).
#   run_ring_merge_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/ring_merge_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus"
cp "$here"/seeds/ring_merge_fuzz/* "$work/corpus/"
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" ring_merge_fuzz)
"$fuzz_binary" -max_total_time="$seconds" -max_len=65536 "$work/corpus"
