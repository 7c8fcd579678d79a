#!/bin/bash
# Builds one of the infrastructure state's libFuzzer targets with clang under
# the address and undefined-behaviour sanitizers and runs it for a while,
# seeded with a few inputs.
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
if [[ $target == cluster_id_reply ]]; then
	printf '%s' '{"metadata":{"name":"default","uid":"abc"}}' >"$corpus/seed_0"
	printf '%s' '{"metadata":{"uid":7}}' >"$corpus/seed_1"
	printf '%s' '{"kind":"Status","code":403}' >"$corpus/seed_2"
elif [[ $target == legacy_k8s ]]; then
	# Even first byte: a node document; odd: a container group (pod "p" with a metric).
	printf '%s' '0{"type":"ADDED","nodes":[{"name":"a","timestamp":"2020-01-02T03:04:05Z","taints":["NoSchedule"],"addresses":["10.0.0.1","h"]}]}' >"$corpus/seed_0"
	printf '%s' '0{"type":"MODIFIED","nodes":[{"timestamp":"","addresses":[1,null]}]}' >"$corpus/seed_1"
	printf '1\x0a\x0c\x0a\x07k8s_pod\x12\x01p\x3a\x11\x0a\x06x.y.zz\x19\x00\x00\x00\x00\x00\x00\xf0\x3f' >"$corpus/seed_2"
elif [[ $target == update_events ]]; then
	# One ADDED pod <k8s_pod,p> with the parent <k8s_replicaset,r>.
	printf '\x0a\x27\x08\x01\x1a\x23\x0a\x0c\x0a\x07k8s_pod\x12\x01p\x4a\x13\x0a\x0ek8s_replicaset\x12\x01r' >"$corpus/seed_0"
elif [[ $target == pushed_state ]]; then
	# First byte 0: a local state with namespace "n"; 1: host metadata with
	# one host event; 2: a user event with a reason.
	printf '\x00\x0a\x0b\x0a\x09\x0a\x07\x0a\x05\x0a\x01n\x12\x00' >"$corpus/seed_0"
	printf '\x01\x0a\x00' >"$corpus/seed_1"
	printf '\x02\x0a\x07Evicted' >"$corpus/seed_2"
else
	# ts 5, a state with cluster id "c".
	printf '\x08\x05\x12\x03\x4a\x01c' >"$corpus/seed_0"
	printf '\x12\x00' >"$corpus/seed_1"
fi
fuzz_binary=$("$here/../../../scripts/build-fuzz.sh" "${target}_fuzz")
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
"$fuzz_binary" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$corpus"
