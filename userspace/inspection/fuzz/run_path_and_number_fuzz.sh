#!/bin/bash
# Builds the path, digit and URI-decoding libFuzzer target with clang under
# the address and undefined-behaviour sanitizers and runs it for a while.
#   run_path_and_number_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/path_and_number_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
mkdir -p "$work/corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-I"$src" "$src"/utils/trovi_paths.cpp "$src"/utils/trovi_numparser.cpp \
	"$src"/utils/trovi_strings.cpp "$src"/uri/uri.cpp \
	"$here/path_and_number_fuzz.cpp" -lhttp_parser -o "$work/path_and_number_fuzz"
"$work/path_and_number_fuzz" -max_total_time="$seconds" -max_len=256 "$work/corpus"
