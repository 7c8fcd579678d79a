# Helpers every library directory uses, so flags and test wiring live in one place.

set(TVX_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set(TVX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# tvx_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [NO_SANITIZE])
# Libraries are OBJECT libraries: settings and schema descriptors register
# themselves from static initialisers, which a static archive would let the
# linker drop.
function(tvx_library name)
  cmake_parse_arguments(ARG "NO_SANITIZE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDES" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  if(NOT ARG_NO_SANITIZE)
    target_compile_options(${name} PRIVATE ${TVX_WARNINGS})
    if(TVX_SANITIZE)
      target_compile_options(${name} PRIVATE ${TVX_SANITIZER_FLAGS})
    endif()
  endif()
endfunction()

# tvx_executable(<name> SOURCES ... LIBS ...)
function(tvx_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${TVX_WARNINGS})
  if(TVX_SANITIZE)
    target_compile_options(${name} PRIVATE ${TVX_SANITIZER_FLAGS})
    target_link_options(${name} PRIVATE ${TVX_SANITIZER_FLAGS})
  endif()
endfunction()

# tvx_test(<name> SOURCES ... LIBS ... [PROPERTIES ...])
# One GoogleTest executable; its cases are listed to ctest when ctest runs,
# not at build time.
function(tvx_test name)
  if(NOT TVX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  tvx_executable(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "TVX_SOURCE_DIR=${CMAKE_SOURCE_DIR};TVX_BINARY_DIR=${CMAKE_BINARY_DIR}" ${ARG_PROPERTIES})
endfunction()

# tvx_benchmark(<name> SOURCES ... LIBS ...)
function(tvx_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
