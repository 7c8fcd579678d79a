#!/bin/bash
# Builds the capture-file reader's libFuzzer target with clang under the
# address and undefined-behaviour sanitizers (in the one fuzz build of the
# libraries, scripts/build-fuzz.sh) and runs it for a while.
#   run_savefile_fuzz.sh [seconds] [work directory]
# The seed corpus is written by the generated-corpus test
# (TVX_SAVEFILE_CORPUS=<work directory>/corpus libmorv_savefile_test, which
# the test build's replay does too); without it the run starts from the
# built-in seed of an empty directory.
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/savefile_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus"
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" savefile_reader_fuzz)
"$fuzz_binary" -max_total_time="$seconds" -max_len=200000 -rss_limit_mb=2048 "$work/corpus"
