#!/bin/bash
# Builds one of the scraping library's libFuzzer targets with clang under the
# address and undefined-behaviour sanitizers and runs it for a while from a few
# seeds.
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
if [[ $target == documents ]]; then
	printf '%s' '{"data": {"activeTargets": [{"scrapePool": "p", "scrapeUrl": "http://t:1/m", "health": "down", "lastError": "e", "discoveredLabels": {"__meta_kubernetes_pod_name": "x"}}]}}' >"$work/corpus_$target/targets"
	printf '%s' '{"data": [{"target": {"instance": "t:1"}, "metric": "a", "type": "gauge", "help": "h", "unit": ""}]}' >"$work/corpus_$target/metadata"
elif [[ $target == manager ]]; then
	# Flags, then a result: url, job name, one sample with an index, a meta sample.
	printf '\x05\x1a\x08http://t\x3a\x03job\x2a\x0e\x0a\x01a\x11\x00\x00\x00\x00\x00\x00\xf0\x3f\x38\x01\x32\x21\x0a\x16scrape_samples_scraped\x11\x00\x00\x00\x00\x00\x00\xf0\x3f' >"$work/corpus_$target/seed"
elif [[ $target == config_files ]]; then
	printf '\x11global:\n  scrape_interval: 1s\nscrape_configs:\n- job_name: a\n  bearer_token: t\n---\nscrape_configs:\n- job_name: a\n- job_name: b\n  tls_config:\n    cert_file: /nonexistent\n' >"$work/corpus_$target/seed"
else
	# One sample with a label and a meta sample, job_id 1, url, source label.
	printf '\x08\x01\x1a\x04http\x22\x0a\x0a\x03pod\x12\x03p-1\x2a\x0e\x0a\x01a\x11\x00\x00\x00\x00\x00\x00\xf0\x3f\x18\x04\x32\x1a\x0a\x16scrape_samples_scraped\x11\x00\x00\x00\x00\x00\x00\xf0\x3f' >"$work/corpus_$target/seed"
fi
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" "promreap_fuzz_$target")
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
"$fuzz_binary" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$work/corpus_$target"
