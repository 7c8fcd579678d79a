#!/bin/bash
# Builds the syslog decoder's libFuzzer target under the address and
# undefined-behaviour sanitizers (see scripts/build-fuzz.sh) and runs it for
# a while, seeded with the writes of syslog_seeds/ (which the corpus test
# also reads).
#   run_syslog_decoder_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/syslog_decoder_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" syslog_decoder_fuzz)
mkdir -p "$work/corpus"
cp "$here"/syslog_seeds/* "$work/corpus/"
"$fuzz_binary" -max_total_time="$seconds" -max_len=256 -timeout=10 -rss_limit_mb=2048 \
	-artifact_prefix="$work/" "$work/corpus"
