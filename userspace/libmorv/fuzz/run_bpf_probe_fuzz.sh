#!/bin/bash
# Builds the eBPF probe loader's libFuzzer target with clang under the
# address and undefined-behaviour sanitizers, seeds it with a valid probe
# and runs it for a while against the fake kernel (nothing reaches bpf()).
#   run_bpf_probe_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/bpf_probe_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
mkdir -p "$work/corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-I"$src" -I"$here/../../../test/support" -I"$here/../test/bpf_loader" $(find "$src" -name '*.cpp') \
	"$here/bpf_probe_fuzz.cpp" -o "$work/bpf_probe_fuzz" -lz -lelf
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
BPF_FUZZ_SEED_DIR="$work/corpus" "$work/bpf_probe_fuzz" -runs=0 "$work/corpus" > /dev/null 2>&1 || true
"$work/bpf_probe_fuzz" -max_total_time="$seconds" -max_len=16384 "$work/corpus"
