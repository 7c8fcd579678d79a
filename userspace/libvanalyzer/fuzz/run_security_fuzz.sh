#!/bin/bash
# Builds one security libFuzzer target with clang under the address and
# undefined-behaviour sanitizers (in the one fuzz build of the libraries,
# scripts/build-fuzz.sh) and runs it for a while from the seeds of
# seeds/security_fuzz_<target>/ (which the test build replays).
#   run_security_fuzz.sh <k8s_audit|environment> [seconds] [work directory]
# Crashing inputs are left in the work directory.
set -euo pipefail
target=${1:?usage: run_security_fuzz.sh <k8s_audit|environment> [seconds] [work directory]}
seconds=${2:-60}
work=${3:-/tmp/security_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
case $target in
k8s_audit | environment) ;;
*)
	echo "unknown target: $target" >&2
	exit 2
	;;
esac
mkdir -p "$work/corpus_$target" "$work/crashes"
cp "$here/seeds/security_fuzz_$target"/* "$work/corpus_$target/"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" "security_fuzz_$target")
"${binaries[0]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/${target}_" "$work/corpus_$target"
