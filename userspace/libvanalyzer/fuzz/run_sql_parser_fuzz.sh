#!/bin/bash
# Builds the SQL scanner's libFuzzer target with clang under the address and
# undefined-behaviour sanitizers (in the one fuzz build of the libraries,
# scripts/build-fuzz.sh) and runs it for a while, seeded with the statements
# of seeds/sql_parser_fuzz/ (which the test build replays).
#   run_sql_parser_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/sql_parser_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus"
cp "$here"/seeds/sql_parser_fuzz/* "$work/corpus/"
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" sql_parser_fuzz)
"$fuzz_binary" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
	"$work/corpus"
