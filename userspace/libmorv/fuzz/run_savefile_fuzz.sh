#!/bin/bash
# Builds the capture-file reader's libFuzzer target with clang under the
# address and undefined-behaviour sanitizers and runs it for a while.
#   run_savefile_fuzz.sh [seconds] [work directory]
# The seed corpus is written by the generated-corpus test
# (TVX_SAVEFILE_CORPUS=<dir> libmorv_savefile_test); without it the run
# starts from the built-in seed of an empty directory.
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/savefile_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
mkdir -p "$work/corpus"
sources=$(ls "$src"/savefile/*.cpp "$src"/proc/*.cpp "$src"/fds/*.cpp "$src"/net/*.cpp \
	"$src"/users/*.cpp "$src"/events/morv_event.cpp "$src"/events/zek_event_table.cpp \
	"$src"/events/zek_flag_names.cpp "$src"/events/zek_syscall_tables.cpp "$src"/morv_host_root.cpp \
	"$src"/capture/morv_platform.cpp "$src"/capture/morv_log.cpp)
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-I"$src" -I"$here" $sources "$here/savefile_reader_fuzz.cpp" -lz -o "$work/savefile_reader_fuzz"
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
"$work/savefile_reader_fuzz" -max_total_time="$seconds" -max_len=200000 -rss_limit_mb=2048 \
	"$work/corpus"
