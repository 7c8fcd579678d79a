#!/bin/bash
# Builds the span-record parser's libFuzzer target under the address and
# undefined-behaviour sanitizers (see scripts/build-fuzz.sh) and runs it for
# a while, seeded with the records of tracer_seeds/ (which the corpus test
# also reads), each behind the two bytes that cut it in half (tracer_corpus.sh,
# which the test build's replay uses too).
#   run_tracer_parser_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/tracer_parser_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" tracer_parser_fuzz)
"$here/tracer_corpus.sh" "$work/corpus"
"$fuzz_binary" -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
	-artifact_prefix="$work/" "$work/corpus"
