#!/bin/bash
# Builds one of the inspection library's fuzz targets in this directory's
# clang build ($TVX_FUZZ_BUILD_DIR, else build/inspection_fuzz
# of the tree; the normal build is left alone) and prints the target's path.
# Used by the run scripts beside it.
#   build_library_fuzz.sh <filter_fuzz|path_and_number_fuzz|tracer_parser_fuzz|syslog_decoder_fuzz>
set -euo pipefail
target=${1:?usage: build_library_fuzz.sh <target>}
here=$(cd "$(dirname "$0")" && pwd)
build=${TVX_FUZZ_BUILD_DIR:-$here/../../../build/inspection_fuzz}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >&2
cmake --build "$build" -j"${FUZZ_JOBS:-3}" --target "$target" >&2
echo "$build/$target"
