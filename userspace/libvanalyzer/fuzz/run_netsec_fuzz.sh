#!/bin/bash
# Builds the network topology's libFuzzer target with clang under the address
# and undefined-behaviour sanitizers (in the one fuzz build of the libraries,
# scripts/build-fuzz.sh) and runs it for a while from a few seeds.
#   run_netsec_fuzz.sh <netsec_fuzz> [seconds] [work directory]
# Crashing inputs are left in the work directory.
set -euo pipefail
target=${1:?usage: run_netsec_fuzz.sh <netsec_fuzz> [seconds] [work directory]}
seconds=${2:-60}
work=${3:-/tmp/netsec_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
if [[ $target != netsec_fuzz ]]; then
	echo "unknown target: $target" >&2
	exit 2
fi
corpus="$work/corpus_$target"
mkdir -p "$corpus" "$work/crashes"
printf '\x00%s' '10.0.0.5/24' >"$corpus/seed_cidr"
printf '\x00%s' '10.0.0.0/' >"$corpus/seed_cidr_open"
printf '\x01%s' '1700000000000' >"$corpus/seed_ts"
printf '\x01%s' '18446744073709552' >"$corpus/seed_ts_wide"
# A service group: uid {kind, id}, one address, one port, its name tag.
printf '\x02\x0a\x12\x0a\x0bk8s_service\x12\x03svc\x1a\x1b\x0a\x17kubernetes.service.name\x12\x00\x2a\x0a10.96.0.10\x32\x04\x08\x50\x10\x50' \
	>"$corpus/seed_group"
# The same with a name that is not UTF-8, which the report must still carry.
printf '\x02\x0a\x12\x0a\x0bk8s_service\x12\x03svc\x1a\x1c\x0a\x17kubernetes.service.name\x12\x01\xff\x2a\x0a10.96.0.10\x32\x04\x08\x50\x10\x50' \
	>"$corpus/seed_group_not_utf8"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" "$target")
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
"${binaries[0]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$corpus"
