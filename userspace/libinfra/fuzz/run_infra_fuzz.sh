#!/bin/bash
# Builds one of the infrastructure state's libFuzzer targets with clang under
# the address and undefined-behaviour sanitizers and runs it for a while,
# seeded with the inputs of seeds/<target>_fuzz/ (which the test build
# replays). legacy_k8s: an even first byte leads a node document, an odd one
# a container group; pushed_state: first byte 0 a local state, 1 host
# metadata, 2 a user event.
#   run_infra_fuzz.sh <cluster_id_reply|backup_restore|legacy_k8s|update_events|pushed_state> [seconds] [work directory]
# The library closure is built once in the one fuzz build of the libraries
# (scripts/build-fuzz.sh); later runs rebuild only what changed. Crashing
# inputs are left in the work directory.
set -euo pipefail
target=${1:?usage: run_infra_fuzz.sh <cluster_id_reply|backup_restore|legacy_k8s|update_events|pushed_state> [seconds] [work directory]}
seconds=${2:-60}
work=${3:-/tmp/infra_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
case $target in
cluster_id_reply | backup_restore | legacy_k8s | update_events | pushed_state) ;;
*)
	echo "unknown target: $target" >&2
	exit 2
	;;
esac
corpus=$work/corpus_$target
mkdir -p "$corpus" "$work/crashes"
cp "$here/seeds/${target}_fuzz"/* "$corpus/"
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" "${target}_fuzz")
"$fuzz_binary" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$corpus"
