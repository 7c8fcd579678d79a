#!/bin/bash
# Builds the event-record libFuzzer target with clang under the address and
# undefined-behaviour sanitizers (in the one fuzz build of the libraries,
# scripts/build-fuzz.sh) and runs it for a while, seeded with the records of
# seeds/event_record_fuzz/ (which the test build replays).
#   run_event_record_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/event_record_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus"
cp "$here"/seeds/event_record_fuzz/* "$work/corpus/"
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" event_record_fuzz)
"$fuzz_binary" -max_total_time="$seconds" -max_len=4096 "$work/corpus"
