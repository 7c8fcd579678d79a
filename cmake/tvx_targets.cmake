# Helpers every library directory uses, so flags and test wiring live in one place.
#
# Project libraries are OBJECT libraries by default: settings and schema
# descriptors register themselves from static initialisers, which a static
# archive would let the linker drop. CMake does not link the objects of an
# object library that is only reached transitively, so each library records
# its project dependencies (DEPS) and every executable links the whole closure
# directly, dependencies first, so a library's objects are constructed before
# those of the libraries built on it.
#
# With TVX_SHARED_LIBS (the test build) each library is a shared library
# instead: every object is kept, so the registrations are too, and the many
# test programs link the libraries rather than a copy of every object each.
# Each shared library must resolve all its symbols from its declared DEPS and
# LIBS (--no-undefined), which keeps the declared graph honest.
#
# The dependency graph has no cycles, and configuring fails if one appears:
# a cycle means two libraries that can be neither built nor tested apart.

set(TVX_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set(TVX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
# clang links its sanitizer runtime into executables only, which leaves the
# test build's shared libraries (--no-undefined) with its symbols unresolved:
# everything links the shared runtime instead, as with gcc.
if(TVX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
    OUTPUT_VARIABLE tvx_sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  add_link_options(-shared-libasan LINKER:-rpath,${tvx_sanitizer_runtime_dir})
endif()

# Most of a unit's compile time is parsing headers (a library source of the
# analyzer parses half a million lines, most of them the standard library and
# the generated collector schema): a library or a library's test programs
# parse the headers most of their sources include once, into a precompiled
# header. A source must still include what it uses: scripts/sources-alone.py
# compiles each changed source without it.
# Not with clang: its precompiled header records the absolute paths and times
# of the headers it read, so one that ccache hands to a second clone names
# the first clone's files (a compile there fails once those change), and the
# second clone's own headers miss the cache for every unit. clang parses
# fast enough without one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(tvx_precompile_default OFF)
else()
  set(tvx_precompile_default ON)
endif()
option(TVX_PRECOMPILED_HEADERS "Precompile the headers most sources of a library include"
  ${tvx_precompile_default})
# The standard headers nearly every source includes.
set(TVX_PCH_STD <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional> <iostream>
  <list> <map> <memory> <mutex> <set> <sstream> <string> <unordered_map> <unordered_set>
  <utility> <vector>)
# The collector schema, which most of the analyzer's layers use.
set(TVX_PCH_SCHEMA <google/protobuf/message.h> <common.pb.h> <tavrix.pb.h>)
# What every test source includes besides.
set(TVX_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# tvx_library(<name> SOURCES ... [DEPS project-libs...] [LIBS external...]
#             [INCLUDES dirs...] [PRECOMPILE headers...] [NO_SANITIZE] [GENERATED])
# GENERATED marks a library whose headers are generated: dependents wait for it.
# PRECOMPILE lists the headers (<name> or "name") its sources parse once.
function(tvx_library name)
  cmake_parse_arguments(ARG "NO_SANITIZE;GENERATED" "" "SOURCES;DEPS;LIBS;INCLUDES;PRECOMPILE" ${ARGN})
  set_property(GLOBAL PROPERTY TVX_DEPS_${name} ${ARG_DEPS})
  set_property(GLOBAL PROPERTY TVX_LIBS_${name} ${ARG_LIBS})
  if(NOT ARG_SOURCES)
    # Headers only, or a library whose first sources have yet to land.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_INCLUDES})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS} Threads::Threads)
    return()
  endif()
  if(TVX_SHARED_LIBS)
    add_library(${name} SHARED ${ARG_SOURCES})
    # No <name>_EXPORTS definition: nothing here reads it, and without it a
    # source compiles the same as in the static form.
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
    target_link_options(${name} PRIVATE LINKER:--no-undefined)
    if(TVX_SANITIZE)
      # Uninstrumented libraries too: the sanitizer runtime resolves the
      # instrumented sources some of them carry.
      target_link_options(${name} PRIVATE ${TVX_SANITIZER_FLAGS})
    endif()
  else()
    add_library(${name} OBJECT ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TVX_LIBRARIES ${name})
  if(ARG_GENERATED)
    set_property(GLOBAL PROPERTY TVX_GENERATED_${name} TRUE)
  endif()
  if(ARG_PRECOMPILE AND TVX_PRECOMPILED_HEADERS)
    target_precompile_headers(${name} PRIVATE ${ARG_PRECOMPILE})
  endif()
  if(NOT ARG_NO_SANITIZE)
    target_compile_options(${name} PRIVATE ${TVX_WARNINGS})
    if(TVX_SANITIZE)
      target_compile_options(${name} PRIVATE ${TVX_SANITIZER_FLAGS})
    endif()
  endif()
endfunction()

# Closure of project libraries reachable from the given ones, each library
# after every library it depends on.
function(tvx_closure out)
  set_property(GLOBAL PROPERTY TVX_CLOSURE_ORDER)
  foreach(lib ${ARGN})
    tvx_closure_visit(${lib})
  endforeach()
  get_property(order GLOBAL PROPERTY TVX_CLOSURE_ORDER)
  set(${out} ${order} PARENT_SCOPE)
endfunction()

function(tvx_closure_visit lib)
  get_property(order GLOBAL PROPERTY TVX_CLOSURE_ORDER)
  if(lib IN_LIST order)
    return()
  endif()
  get_property(deps GLOBAL PROPERTY TVX_DEPS_${lib})
  foreach(dep ${deps})
    tvx_closure_visit(${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TVX_CLOSURE_ORDER ${lib})
endfunction()

# Depth-first walk from lib; path is the chain of libraries that led to it.
# Fails with the chain when lib is already on it.
function(tvx_check_acyclic lib)
  set(path ${ARGN})
  if(lib IN_LIST path)
    list(FIND path ${lib} start)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle ${lib})
    list(JOIN cycle " -> " text)
    message(FATAL_ERROR "Project libraries depend on each other in a cycle: ${text}")
  endif()
  get_property(done GLOBAL PROPERTY TVX_ACYCLIC_${lib})
  if(done)
    return()
  endif()
  get_property(deps GLOBAL PROPERTY TVX_DEPS_${lib})
  foreach(dep ${deps})
    tvx_check_acyclic(${dep} ${path} ${lib})
  endforeach()
  set_property(GLOBAL PROPERTY TVX_ACYCLIC_${lib} TRUE)
endfunction()

# Makes lib's sources wait for the generated headers of every library it reaches.
function(tvx_wait_for_generated lib)
  tvx_closure(closure ${ARGN})
  foreach(dep ${closure})
    get_property(generated GLOBAL PROPERTY TVX_GENERATED_${dep})
    if(generated)
      add_dependencies(${lib} ${dep})
    endif()
  endforeach()
endfunction()

# Wires include paths, build order and external libraries of each library's
# dependencies; run once after every library is declared.
function(tvx_finish_libraries)
  get_property(libs GLOBAL PROPERTY TVX_LIBRARIES)
  foreach(lib ${libs})
    tvx_check_acyclic(${lib})
  endforeach()
  foreach(lib ${libs})
    get_property(deps GLOBAL PROPERTY TVX_DEPS_${lib})
    foreach(dep ${deps})
      if(NOT TARGET ${dep})
        message(FATAL_ERROR "${lib} depends on unknown library ${dep}")
      endif()
    endforeach()
    # Both forms name the dependencies' include folders and definitions in
    # the same order, so that a source's compile command is the same in
    # each and ccache compiles it once for both.
    tvx_closure(closure ${deps})
    list(REMOVE_ITEM closure ${lib})
    foreach(dep ${closure})
      target_include_directories(${lib} PUBLIC $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_definitions(${lib} PUBLIC $<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_DEFINITIONS>)
      if(NOT TVX_SHARED_LIBS)
        # The external libraries themselves: a TARGET_PROPERTY expression of
        # INTERFACE_LINK_LIBRARIES is left unevaluated on link lines.
        get_property(dep_libs GLOBAL PROPERTY TVX_LIBS_${dep})
        target_link_libraries(${lib} PUBLIC ${dep_libs})
      endif()
    endforeach()
    if(TVX_SHARED_LIBS)
      target_link_libraries(${lib} PUBLIC ${deps})
    endif()
    tvx_wait_for_generated(${lib} ${deps})
  endforeach()
  get_property(pending GLOBAL PROPERTY TVX_PENDING_EXECUTABLES)
  foreach(entry ${pending})
    string(REPLACE "|" ";" parts "${entry}")
    list(POP_FRONT parts exe)
    if("*" IN_LIST parts)
      list(REMOVE_ITEM parts "*")
      list(APPEND parts ${libs})
    endif()
    tvx_closure(closure ${parts})
    target_link_libraries(${exe} PRIVATE ${closure})
  endforeach()
endfunction()

# tcmalloc replaces malloc and operator new in the agent's processes. A
# sanitized build keeps the sanitizer's allocator, which its checks need, and
# the fuzz builds (cmake/library_fuzz.cmake) switch it off for the same reason.
if(NOT DEFINED TVX_PROCESS_ALLOCATOR)
  set(TVX_PROCESS_ALLOCATOR ON)
endif()
function(tvx_link_process_allocator name)
  if(TVX_PROCESS_ALLOCATOR AND NOT TVX_SANITIZE)
    # Kept whatever the link's --as-needed: the executable references it only
    # through the allocation functions the C library defines as well. A link
    # option, since CMake folds repeated state flags of a library list.
    target_link_options(${name} PRIVATE
      LINKER:--push-state,--no-as-needed,${TCMALLOC_LIBRARY},--pop-state)
  endif()
endfunction()

# tvx_executable(<name> SOURCES ... [DEPS project-libs...] [LIBS external...]
#                [ALL_LIBRARIES] [PROCESS_ALLOCATOR])
# ALL_LIBRARIES links every project library, whether or not its sources
# reference it: what each library registers at start-up is then there.
# PROCESS_ALLOCATOR makes it one of the agent's processes, allocating through
# tcmalloc.
function(tvx_executable name)
  cmake_parse_arguments(ARG "ALL_LIBRARIES;PROCESS_ALLOCATOR" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  if(ARG_PROCESS_ALLOCATOR)
    tvx_link_process_allocator(${name})
  endif()
  target_compile_options(${name} PRIVATE ${TVX_WARNINGS})
  if(TVX_SANITIZE)
    target_compile_options(${name} PRIVATE ${TVX_SANITIZER_FLAGS})
    target_link_options(${name} PRIVATE ${TVX_SANITIZER_FLAGS})
  endif()
  if(ARG_ALL_LIBRARIES)
    list(APPEND ARG_DEPS "*")
    if(TVX_SHARED_LIBS)
      # A shared library nothing references would be dropped by --as-needed.
      target_link_options(${name} PRIVATE LINKER:--no-as-needed)
    endif()
  endif()
  # Dependencies may be declared later in the tree: link them at the end.
  string(REPLACE ";" "|" entry "${name};${ARG_DEPS}")
  set_property(GLOBAL APPEND PROPERTY TVX_PENDING_EXECUTABLES "${entry}")
endfunction()

# tvx_unity_batches(<out> <name> <size> sources...)
# Batch files of <size> C++ sources each, in the build folder, for <out> to be
# compiled instead of the sources. CMake's own unity files include their
# sources by absolute path, which keeps ccache from sharing their objects
# between two clones of the tree; these include them by a path relative to
# the batch file. Other sources pass through.
function(tvx_unity_batches out name size)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_unity)
  set(result)
  set(text "")
  set(count 0)
  set(index 0)
  foreach(source ${ARGN})
    get_filename_component(source ${source} ABSOLUTE)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND result ${source})
      continue()
    endif()
    file(RELATIVE_PATH relative ${dir} ${source})
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL size)
      file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "${text}" @ONLY)
      list(APPEND result ${dir}/batch_${index}.cpp)
      set(text "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "${text}" @ONLY)
    list(APPEND result ${dir}/batch_${index}.cpp)
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# tvx_test(<name> SOURCES ... [DEPS ...] [LIBS ...] [PROPERTIES ...] [SHARDS n] [ALL_LIBRARIES])
# One GoogleTest executable, run by ctest as one process per shard rather than
# one per case: a process's start-up under the sanitizers costs more than most
# cases. GoogleTest's own output names every failing case; its XML report
# (test-results/ of the build) keeps the reason of every skipped one, which
# scripts/test.sh prints. SHARDS splits a long program into that many
# processes (GTEST_SHARD_INDEX), so no one process holds up a two-core run.
function(tvx_test name)
  if(NOT TVX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ALL_LIBRARIES" "SHARDS" "SOURCES;DEPS;LIBS;PROPERTIES" ${ARGN})
  set(all "")
  if(ARG_ALL_LIBRARIES)
    set(all ALL_LIBRARIES)
  endif()
  set(sources ${ARG_SOURCES})
  if(TVX_UNITY_TESTS)
    tvx_unity_batches(sources ${name} ${TVX_UNITY_TESTS} ${ARG_SOURCES})
  endif()
  tvx_executable(${name} SOURCES ${sources} DEPS ${ARG_DEPS} LIBS ${ARG_LIBS} GTest::gmock GTest::gtest_main
    ${all})
  if(TVX_UNITY_TESTS)
    # A batch includes its sources, so GCC takes every test fixture of an
    # anonymous namespace for one a header gives to several files.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test ${name})
    if(ARG_SHARDS GREATER 1)
      set(test ${name}/${shard})
    endif()
    add_test(NAME ${test}
      COMMAND ${name} --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${name}-${shard}.xml
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "TVX_SOURCE_DIR=${CMAKE_SOURCE_DIR};TVX_BINARY_DIR=${CMAKE_BINARY_DIR};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}"
      ${ARG_PROPERTIES})
  endforeach()
endfunction()

# tvx_test_dirs([AREAS areas...] DEPS ... [LIBS ...] [SHARDS area:count...] [PRECOMPILE headers...])
# Every folder test/<area> of the current library becomes one test program,
# <library folder>_<area>_test, built from the folder's *.cpp files. Folders
# with a CMakeLists.txt of their own are added instead, for special wiring.
# With AREAS only those folders are taken, so a library folder with several
# targets links each test program to the target it tests; a call without
# AREAS takes the folders no earlier call took. The programs of one call share
# one precompiled header: the standard, GoogleTest's and PRECOMPILE's headers.
function(tvx_test_dirs)
  if(NOT TVX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "AREAS;DEPS;LIBS;SHARDS;PRECOMPILE" ${ARGN})
  set(pch_owner "")
  get_filename_component(prefix ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  string(REPLACE "-" "_" prefix ${prefix})
  get_property(taken DIRECTORY PROPERTY TVX_TAKEN_TEST_AREAS)
  if(ARG_AREAS)
    set(area_dirs)
    foreach(area ${ARG_AREAS})
      if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/test/${area})
        message(FATAL_ERROR "No test folder test/${area} in ${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      list(APPEND area_dirs ${CMAKE_CURRENT_SOURCE_DIR}/test/${area})
    endforeach()
  else()
    file(GLOB area_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/test/*)
  endif()
  foreach(area_dir ${area_dirs})
    get_filename_component(area ${area_dir} NAME)
    if(NOT IS_DIRECTORY ${area_dir} OR area IN_LIST taken)
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY TVX_TAKEN_TEST_AREAS ${area})
    if(EXISTS ${area_dir}/CMakeLists.txt)
      add_subdirectory(${area_dir})
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${area_dir}/*.cpp)
    if(sources)
      set(shards 1)
      foreach(entry ${ARG_SHARDS})
        if(entry MATCHES "^${area}:([0-9]+)$")
          set(shards ${CMAKE_MATCH_1})
        endif()
      endforeach()
      set(test ${prefix}_${area}_test)
      tvx_test(${test} SOURCES ${sources} DEPS ${ARG_DEPS} LIBS ${ARG_LIBS} SHARDS ${shards})
      target_include_directories(${test} PRIVATE ${area_dir} ${CMAKE_SOURCE_DIR}/test/support)
      if(TVX_PRECOMPILED_HEADERS AND pch_owner)
        target_precompile_headers(${test} REUSE_FROM ${pch_owner})
      elseif(TVX_PRECOMPILED_HEADERS)
        target_precompile_headers(${test} PRIVATE ${TVX_PCH_STD} ${TVX_PCH_TEST} ${ARG_PRECOMPILE})
        set(pch_owner ${test})
      endif()
    endif()
  endforeach()
endfunction()

# tvx_fuzz_target(<name> SOURCES ... [DEPS ...] [SEEDS paths...] [SEED_STEPS steps...])
# A fuzz target in the test build: a program that replays seeds through the
# target's entry point (test/support/fuzz_replay_main.cpp), run by the test
# <name>_seeds. SEEDS are files or folders, relative to the current source
# folder or absolute; without SEEDS the folder seeds/<name>. SEED_STEPS are
# the tvx_fuzz_seed_step steps that generate seeds first. The libFuzzer
# build (cmake/library_fuzz.cmake) replaces this with a fuzzing target.
function(tvx_fuzz_target name)
  if(NOT TVX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SEEDS;SEED_STEPS" ${ARGN})
  if(NOT TARGET tvx_fuzz_replay)
    add_library(tvx_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/test/support/fuzz_replay_main.cpp)
    target_compile_options(tvx_fuzz_replay PRIVATE ${TVX_WARNINGS})
    if(TVX_SANITIZE)
      target_compile_options(tvx_fuzz_replay PRIVATE ${TVX_SANITIZER_FLAGS})
    endif()
  endif()
  tvx_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  # The tests' helpers: a target's scratch folder is a temporary one it removes.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/test/support)
  target_link_libraries(${name} PRIVATE tvx_fuzz_replay)
  if(NOT ARG_SEEDS)
    set(ARG_SEEDS seeds/${name})
  endif()
  set(seeds)
  foreach(seed ${ARG_SEEDS})
    get_filename_component(seed ${seed} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND seeds ${seed})
  endforeach()
  add_test(NAME ${name}_seeds COMMAND ${name} ${seeds})
  if(ARG_SEED_STEPS)
    set_tests_properties(${name}_seeds PROPERTIES FIXTURES_REQUIRED "${ARG_SEED_STEPS}")
  endif()
endfunction()

# tvx_fuzz_seed_step(<name> DIR <folder> COMMAND ... [ENVIRONMENT vars...])
# The test <name> writes generated fuzz seeds into a fresh <folder> (in the
# build tree) with COMMAND, as the fixture of the replays that list it in
# SEED_STEPS.
function(tvx_fuzz_seed_step name)
  if(NOT TVX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "COMMAND;ENVIRONMENT" ${ARGN})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DTVX_SEED_DIR=${ARG_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/fuzz_seed_step.cmake
      -- ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# tvx_benchmark(<name> SOURCES ... [DEPS ...] [LIBS ...])
# A benchmark measures the code as the agent runs it, on its allocator.
function(tvx_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  tvx_link_process_allocator(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
  # The library objects carry the sanitizers in a sanitized build.
  if(TVX_SANITIZE)
    target_link_options(${name} PRIVATE ${TVX_SANITIZER_FLAGS})
  endif()
  string(REPLACE ";" "|" entry "${name};${ARG_DEPS}")
  set_property(GLOBAL APPEND PROPERTY TVX_PENDING_EXECUTABLES "${entry}")
endfunction()
