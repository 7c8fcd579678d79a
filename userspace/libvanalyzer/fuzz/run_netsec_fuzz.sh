#!/bin/bash
# Builds the network topology's libFuzzer target with clang under the address
# and undefined-behaviour sanitizers (in the one fuzz build of the libraries,
# scripts/build-fuzz.sh) and runs it for a while from the seeds of
# seeds/netsec_fuzz/ (which the test build replays).
#   run_netsec_fuzz.sh <netsec_fuzz> [seconds] [work directory]
# Crashing inputs are left in the work directory.
set -euo pipefail
target=${1:?usage: run_netsec_fuzz.sh <netsec_fuzz> [seconds] [work directory]}
seconds=${2:-60}
work=${3:-/tmp/netsec_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
if [[ $target != netsec_fuzz ]]; then
	echo "unknown target: $target" >&2
	exit 2
fi
corpus="$work/corpus_$target"
mkdir -p "$corpus" "$work/crashes"
cp "$here"/seeds/netsec_fuzz/* "$corpus/"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" "$target")
"${binaries[0]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$corpus"
