#!/bin/bash
# Builds the eBPF probe loader's libFuzzer target with clang under the
# address and undefined-behaviour sanitizers (in the one fuzz build of the
# libraries, scripts/build-fuzz.sh), seeds it with a valid probe it writes
# itself and runs it for a while against the fake kernel (nothing reaches
# bpf()).
#   run_bpf_probe_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/bpf_probe_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus"
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" bpf_probe_fuzz)
BPF_FUZZ_SEED_DIR="$work/corpus" "$fuzz_binary" -runs=0 "$work/corpus" >/dev/null 2>&1 || true
"$fuzz_binary" -max_total_time="$seconds" -max_len=16384 "$work/corpus"
