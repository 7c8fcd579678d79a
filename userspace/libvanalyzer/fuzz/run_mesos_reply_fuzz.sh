#!/bin/bash
# Builds the Mesos "/version" reply libFuzzer target with clang under the
# address and undefined-behaviour sanitizers and runs it for a while, seeded
# with master answers, documents without a version and broken JSON
# (seeds/mesos_reply_fuzz/, which the test build replays).
#   run_mesos_reply_fuzz.sh [seconds] [work directory]
# Built in the one fuzz build of the libraries (scripts/build-fuzz.sh).
# Crashing inputs are left in the work directory.
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/mesos_reply_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus" "$work/crashes"
mapfile -t binaries < <("$here/../../../scripts/build-fuzz.sh" mesos_reply_fuzz)
cp "$here"/seeds/mesos_reply_fuzz/* "$work/corpus/"
"${binaries[0]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
	-rss_limit_mb=2048 -artifact_prefix="$work/crashes/mesos_reply_" "$work/corpus"
