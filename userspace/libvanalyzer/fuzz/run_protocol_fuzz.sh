#!/bin/bash
# Builds one protocol libFuzzer target with clang under the address and
# undefined-behaviour sanitizers and runs it for a while, seeded with the
# seed traffic of every protocol and, when TVX_PROTOCOL_CORPUS names a
# directory, the real traffic the real-traffic test recorded into it
# (TVX_PROTOCOL_CORPUS=<dir> libvanalyzer_protocol_traffic_test). The seed
# traffic is written by protocol_fuzz_seeds, as in the test build's replays.
#   run_protocol_fuzz.sh <http|mysql|postgres|mongodb|tls|detect> [seconds] [work directory]
# The parsers need most of the library closure, built once in the one fuzz
# build of the libraries (scripts/build-fuzz.sh); later runs rebuild only
# what changed. Crashing inputs are left in the work directory.
set -euo pipefail
target=${1:?usage: run_protocol_fuzz.sh <http|mysql|postgres|mongodb|tls|detect> [seconds] [work directory]}
seconds=${2:-60}
work=${3:-/tmp/protocol_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
case $target in
http | mysql | postgres | mongodb | tls | detect) ;;
*)
	echo "unknown target: $target" >&2
	exit 2
	;;
esac
mkdir -p "$work/corpus_$target" "$work/crashes"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" "protocol_fuzz_$target" \
	protocol_fuzz_seeds)
"${binaries[1]}" "$work/corpus_$target"
if [[ -n ${TVX_PROTOCOL_CORPUS:-} ]]; then
	cp "$TVX_PROTOCOL_CORPUS"/* "$work/corpus_$target/"
fi
"${binaries[0]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$work/corpus_$target"
