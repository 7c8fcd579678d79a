#!/usr/bin/env bash
# Installs what is missing, builds the sanitized test build and runs every suite,
# then sums up the test cases: how many passed, and each skipped one with its
# reason and each failed one by name, and fails when the tests left anything in
# their temporary folder. Arguments go to ctest (-N lists the tests, -R
# <program> runs one program).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh
source scripts/ccache-env.sh
bash scripts/install-deps.sh
bash scripts/build-kube-apiserver.sh || echo "$steps_tag: no kube-apiserver: the real-server tests skip" >&2
source scripts/test-flags.sh
build=${TVX_TEST_BUILD:-build/test}
reset_for_test_compiler "$build"
step "configuring the sanitized test build in $build" \
  cmake -S . -B "$build" -G Ninja "${test_flags[@]}" -DTVX_BUILD_BENCH=ON -DTVX_SHARED_LIBS=ON
build_step "building $build" cmake --build "$build" -j "$(nproc)"
rm -rf "$build/test-results"
# Every test works in a temporary folder of its own and removes it. The run
# hands them a fresh folder as TMPDIR (and as GoogleTest's TEST_TMPDIR):
# whatever is left in it at the end a test left, and it fails the run by
# name. Code that ignores TMPDIR writes into the outer folder, where other
# programs of the machine write too: what appeared there during the run,
# owned by this user, is named as well, but only as a warning.
outer_tmp=${TMPDIR:-/tmp}
run_tmp=$(mktemp -d "$outer_tmp/tvx-test-run.XXXXXX")
# Open to every user as /tmp is: tests run as root check files as other users.
chmod 1777 "$run_tmp"
trap 'rm -rf --one-file-system "$run_tmp"' EXIT
own_entries() {
  find "$outer_tmp" -mindepth 1 -maxdepth 1 -user "$(id -u)" -printf '%f\n' | sort
}
own_entries >"$run_tmp/.before"
echo "$steps_tag: running the tests"
status=0
# Most programs wait on peers and clocks as much as they compute: twice as
# many at once as there are cores keeps both busy.
env TMPDIR="$run_tmp" TEST_TMPDIR="$run_tmp" "${test_env[@]}" \
  ctest --test-dir "$build" -j "$((2 * $(nproc)))" --output-on-failure --timeout 300 \
  --test-output-size-failed 4000000 "$@" || status=$?
if [[ -d $build/test-results ]]; then
  python3 scripts/test-summary.py "$build/test-results"
fi
left=$(find "$run_tmp" -mindepth 1 -maxdepth 1 ! -name .before -printf '  %f (%y)\n' | sort)
if [[ -n $left ]]; then
  echo "$steps_tag: the tests left these in their temporary folder (f: file, d: folder):" >&2
  echo "$left" >&2
  status=1
fi
appeared=$(own_entries | comm -13 "$run_tmp/.before" - | grep -vxF "$(basename "$run_tmp")" || true)
if [[ -n $appeared ]]; then
  echo "$steps_tag: warning: new in $outer_tmp since the tests began (by a test that ignores" \
    "TMPDIR, or by another program):" >&2
  sed 's/^/  /' <<<"$appeared" >&2
fi
exit "$status"
