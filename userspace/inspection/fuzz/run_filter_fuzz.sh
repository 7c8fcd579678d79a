#!/bin/bash
# Builds the filter-language libFuzzer target with clang under the address
# and undefined-behaviour sanitizers and runs it for a while, seeded with the
# filter texts of filter_seeds/ (which the filter tests also replay).
#   run_filter_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/filter_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
mkdir -p "$work/corpus"
cp "$here"/filter_seeds/* "$work/corpus/"
# Without the vptr check: it would need the type information of the event
# class, whose definition pulls in the whole library; no event is built here.
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize=vptr \
	-fno-sanitize-recover=undefined \
	-I"$src" -I"$here/../../libmorv/src" $(pkg-config --cflags jsoncpp) \
	"$src"/filter/filter_ast.cpp "$src"/filter/filter_parser.cpp \
	"$src"/filter/trovi_filter_compiler.cpp "$src"/filter/gen_event_filter.cpp \
	"$src"/filter/gen_event_filter_expression.cpp "$src"/filter/trovi_filter_check.cpp \
	"$src"/filter/trovi_filter_check_render.cpp "$src"/filter/flt_compare.cpp \
	"$src"/filter/trovi_filter_value_parser.cpp "$src"/filter/path_prefix_search.cpp \
	"$src"/utils/trovi_numparser.cpp "$src"/utils/trovi_strings.cpp \
	"$src"/net/ipv6addr.cpp "$src"/net/ipv6net.cpp "$src"/platform/trovi_platform.cpp \
	"$here/filter_fuzz.cpp" -ljsoncpp -o "$work/filter_fuzz"
"$work/filter_fuzz" -max_total_time="$seconds" -max_len=512 -timeout=10 -rss_limit_mb=2048 \
	"$work/corpus"
