#!/bin/bash
# Builds the strict-read and native-shaping libFuzzer target under the
# address and undefined-behaviour sanitizers (see scripts/build-fuzz.sh) and
# runs it for a while, seeded with the documents of json_shaping_seeds/
# (which the test build replays).
#   run_json_shaping_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/json_shaping_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" json_shaping_fuzz)
mkdir -p "$work/corpus"
cp "$here"/json_shaping_seeds/* "$work/corpus/"
"$fuzz_binary" -max_total_time="$seconds" -max_len=4096 "$work/corpus"
