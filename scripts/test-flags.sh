# Sourced by scripts/test.sh and .ci/run: the compile flags of the sanitized
# test build. CI's static form compiles with the same flags, so that ccache
# compiles each source once for both forms and the static form costs its links.
# Line tables are all a sanitizer's report needs, and cost less to build than
# full debug information (TVX_TEST_DEBUG_FLAGS=-g for a debugger's locals).
debug_flags=${TVX_TEST_DEBUG_FLAGS:--g1}
# clang builds the sanitized tree in about half the CPU time gcc takes (a
# heavy analyzer source: 13 s, against 23 s for gcc and 27 s for gcc with its
# precompiled header on a loaded machine); the default form
# (scripts/build.sh) keeps the system's compiler.
test_flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DCMAKE_BUILD_TYPE=Debug -DTVX_SANITIZE=ON -DTVX_UNITY_TESTS="${TVX_UNITY_TESTS:-8}"
  -DCMAKE_C_FLAGS_DEBUG="$debug_flags" -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags")
# The sanitizers' settings for every test run.
test_env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1)
# A build folder configured with another compiler (gcc, before the test build
# moved to clang) starts afresh: CMake would drop its cache for the new
# compiler, and with it every setting given here, sanitizers included.
reset_for_test_compiler() {
  local cache="$1/CMakeCache.txt"
  if [[ -f $cache ]] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$cache"; then
    rm -rf "$cache" "$1/CMakeFiles"
  fi
}
