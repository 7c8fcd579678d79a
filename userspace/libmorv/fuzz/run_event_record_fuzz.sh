#!/bin/bash
# Builds the event-record libFuzzer target with clang under the address and
# undefined-behaviour sanitizers and runs it for a while.
#   run_event_record_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/event_record_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
mkdir -p "$work/corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-I"$src" "$src"/events/morv_event.cpp "$src"/events/zek_event_table.cpp \
	"$src"/events/zek_flag_names.cpp "$src"/events/zek_syscall_tables.cpp \
	"$here/event_record_fuzz.cpp" -o "$work/event_record_fuzz"
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
"$work/event_record_fuzz" -max_total_time="$seconds" -max_len=4096 "$work/corpus"
