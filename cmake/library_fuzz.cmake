# Shared set-up of the fuzz projects that link whole libraries: a clang build
# of the tree's libraries with the address and undefined-behaviour
# sanitizers and libFuzzer's coverage, configured only by the fuzz run
# scripts (the normal build never includes a fuzz directory). Include it
# right after project().
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(TVX_SANITIZE OFF)
# The sanitizers of the flags below bring their own allocator.
set(TVX_PROCESS_ALLOCATOR OFF)
set(TVX_BUILD_TESTS OFF)

set(fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
add_compile_options(-g -O1 ${fuzz_sanitizers} -fsanitize=fuzzer-no-link)
add_link_options(${fuzz_sanitizers})

get_filename_component(tree ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
list(APPEND CMAKE_MODULE_PATH ${tree}/cmake)
include(dependencies)
include(tvx_targets)
add_subdirectory(${tree}/userspace userspace)

# A libFuzzer target whose coverage comes from the libraries alone: the
# decoding and checks in its own sources would only reward inputs for their
# own loops. The seeds are the run scripts' business here.
function(tvx_fuzz_target name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS;SEEDS;SEED_STEPS" ${ARGN})
  tvx_executable(${name} SOURCES ${arg_SOURCES} DEPS ${arg_DEPS})
  target_include_directories(${name} PRIVATE ${tree}/test/support)
  target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
