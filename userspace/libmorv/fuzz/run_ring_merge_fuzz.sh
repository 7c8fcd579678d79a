#!/bin/bash
# Builds the ring-reader libFuzzer target with clang under the address and
# undefined-behaviour sanitizers and runs it for a while.
#   run_ring_merge_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/ring_merge_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
mkdir -p "$work/corpus"
# The whole library: morv_next reaches the capture-file reader and the /proc tables.
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-I"$src" -I"$here/../../../test/support" $(find "$src" -name '*.cpp') \
	"$here/ring_merge_fuzz.cpp" -o "$work/ring_merge_fuzz" -lz -lelf
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
"$work/ring_merge_fuzz" -max_total_time="$seconds" -max_len=65536 "$work/corpus"
