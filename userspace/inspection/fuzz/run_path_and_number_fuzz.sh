#!/bin/bash
# Builds the path, digit and URI-decoding libFuzzer target under the address
# and undefined-behaviour sanitizers (see scripts/build-fuzz.sh) and runs it
# for a while, seeded with the inputs of path_and_number_seeds/ (which the
# test build replays).
#   run_path_and_number_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/path_and_number_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" path_and_number_fuzz)
mkdir -p "$work/corpus"
cp "$here"/path_and_number_seeds/* "$work/corpus/"
"$fuzz_binary" -max_total_time="$seconds" -max_len=256 "$work/corpus"
