#!/bin/bash
# Builds one of the scraping library's libFuzzer targets with clang under the
# address and undefined-behaviour sanitizers and runs it for a while from the
# seeds the test build replays: seeds/scrape_results/ (a result with a
# labelled sample and a meta sample) for the intake, seeds/promreap_fuzz_<target>/
# for the others (manager and config_files: a flags byte first).
#   run_promreap_fuzz.sh <configured|discovery|documents|manager|config_files> [seconds] [work directory]
# The library closure is built once in the one fuzz build of the libraries
# (scripts/build-fuzz.sh); later runs rebuild only what changed. Crashing
# inputs are left in the work directory.
set -euo pipefail
target=${1:?usage: run_promreap_fuzz.sh <configured|discovery|documents|manager|config_files> [seconds] [work directory]}
seconds=${2:-60}
work=${3:-/tmp/promreap_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
case $target in
configured | discovery | documents | manager | config_files) ;;
*)
	echo "unknown target: $target" >&2
	exit 2
	;;
esac
mkdir -p "$work/corpus_$target" "$work/crashes"
case $target in
configured | discovery) seeds=$here/seeds/scrape_results ;;
*) seeds=$here/seeds/promreap_fuzz_$target ;;
esac
cp "$seeds"/* "$work/corpus_$target/"
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" "promreap_fuzz_$target")
"$fuzz_binary" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$work/corpus_$target"
