#!/usr/bin/env bash
# Builds libFuzzer targets of the libraries in the one clang build of the
# fuzz targets (cmake/fuzz; $TVX_FUZZ_BUILD_DIR, else build/library_fuzz of
# the tree; the normal build is left alone) and prints each target's path.
# Used by the run scripts in userspace/*/fuzz.
#   build-fuzz.sh <target> [target ...]
set -euo pipefail
(($#)) || { echo "usage: build-fuzz.sh <target> [target ...]" >&2; exit 2; }
tree=$(cd "$(dirname "$0")/.." && pwd)
build=${TVX_FUZZ_BUILD_DIR:-$tree/build/library_fuzz}
cmake -S "$tree/cmake/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang \
	-DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-3}" --target "$@" >&2
for target in "$@"; do
	echo "$build/$target"
done
