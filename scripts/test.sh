#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test build and runs every suite,
# then sums up the test cases: how many passed, and each skipped one with its
# reason and each failed one by name. Arguments go to ctest (-N lists the tests,
# -R <program> runs one program).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
source scripts/ccache-env.sh
bash scripts/install-deps.sh
build=${TVX_TEST_BUILD:-build/test}
# Line tables are all a sanitizer's report needs, and cost less to build than
# full debug information (TVX_TEST_DEBUG_FLAGS=-g for a debugger's locals).
debug_flags=${TVX_TEST_DEBUG_FLAGS:--g1}
step "configuring the sanitized test build in $build" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTVX_SANITIZE=ON -DTVX_BUILD_BENCH=ON \
  -DTVX_SHARED_LIBS=ON -DTVX_UNITY_TESTS="${TVX_UNITY_TESTS:-8}" \
  -DCMAKE_C_FLAGS_DEBUG="$debug_flags" -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags"
build_step "building $build" cmake --build "$build" -j "$(nproc)"
rm -rf "$build/test-results"
echo "$steps_tag: running the tests"
status=0
# Most programs wait on peers and clocks as much as they compute: twice as
# many at once as there are cores keeps both busy.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build" -j "$((2 * $(nproc)))" --output-on-failure --timeout 300 \
  --test-output-size-failed 4000000 "$@" || status=$?
if [[ -d $build/test-results ]]; then
  python3 scripts/test-summary.py "$build/test-results"
fi
exit "$status"
