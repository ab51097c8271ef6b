# SYNC_TEST_PROGRAMS, when set, names the folders whose test binaries are built (the
# ThreadSanitizer build makes only the threaded ones).
set(SYNC_TEST_PROGRAMS "" CACHE STRING "Folders whose test binaries are built (all when empty)")

# One static library per folder from its *.cpp files, and one GoogleTest binary
# from its *_test.cpp files, registered with CTest in a few shards.
#
#   sync_subsystem(<target> DEPS <targets...> [LIBS <system libs...>] [EXCLUDE <files...>]
#                  [SHARDS <n>])
# SHARDS splits a long test program into more shards than SYNC_TEST_SHARDS.
function(sync_subsystem target)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS;LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM sources ${tests})
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_LIBS} Threads::Threads)
  sync_library_build_cost(${target})

  if(SYNC_TESTS AND tests AND (NOT SYNC_TEST_PROGRAMS OR ${target} IN_LIST SYNC_TEST_PROGRAMS))
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} sync_testing GTest::gtest GTest::gtest_main)
    target_compile_definitions(${target}_test PRIVATE
      SYNC_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    sync_test_program_build_cost(${target}_test)
    sync_test_shards(${target}_test "${ARG_SHARDS}")
  endif()
endfunction()

# A test binary runs as a few CTest tests (sync_test_shards(<binary> [<shards>])), each a
# GoogleTest shard of its cases: one process per case would pay the sanitizers' start-up for
# every case. A failing shard's output names the failing cases; run the binary with
# --gtest_filter to repeat one.
set(SYNC_TEST_SHARDS 4 CACHE STRING "CTest shards per test binary")
# A program given more shards is a long one: its shards start first (a clean checkout has no
# timings of earlier runs for CTest to order by), so that they do not run on alone at the end.
function(sync_test_shards binary)
  set(shards "${ARGN}")
  set(cost 0)
  if(shards)
    set(cost 1000)
  endif()
  if(NOT shards OR shards LESS SYNC_TEST_SHARDS)
    set(shards ${SYNC_TEST_SHARDS})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(name "${binary}/${index}")
    add_test(NAME ${name} COMMAND ${binary})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 COST ${cost} ENVIRONMENT
      "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# Test files are the larger half of a sanitized build: every one parses GoogleTest and the
# standard headers, once for all test programs through one precompiled header. The address
# and undefined-behaviour checks stay on the code under test and are left out of the test
# files themselves, where they cost a third of the compile time and check only the tests' lines
# (every allocation still gets the address checks' guard zones). ThreadSanitizer stays on the
# test files: it must see their atomics and locks, or it reports races that are none.
set(SYNC_TEST_PCH ON CACHE BOOL "Precompile GoogleTest and the standard headers for the test files")
function(sync_test_program_build_cost binary)
  sync_test_compile_options(${binary})
  if(NOT SYNC_TEST_PCH)
    return()
  endif()
  if(NOT TARGET sync_test_pch)
    add_library(sync_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    target_link_libraries(sync_test_pch PRIVATE GTest::gtest)
    sync_test_compile_options(sync_test_pch)
    target_precompile_headers(sync_test_pch PRIVATE <gtest/gtest.h> <algorithm> <chrono>
      <filesystem> <fstream> <functional> <map> <memory> <sstream> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${binary} REUSE_FROM sync_test_pch)
endfunction()

function(sync_test_compile_options target)
  if(SYNC_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# The sanitized builds parse the standard headers once for all libraries through one
# precompiled header (about a fifth of their compile time). The release build goes without,
# so that a file missing one of its includes still fails to build there.
set(SYNC_LIBRARY_PCH OFF CACHE BOOL "Precompile the standard headers for the libraries")
function(sync_library_build_cost target)
  if(NOT SYNC_LIBRARY_PCH)
    return()
  endif()
  if(NOT TARGET sync_library_pch)
    add_library(sync_library_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    target_precompile_headers(sync_library_pch PRIVATE <algorithm> <array> <atomic> <chrono>
      <cstdint> <cstring> <filesystem> <functional> <map> <memory> <mutex> <optional> <set>
      <stdexcept> <string> <string_view> <thread> <utility> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM sync_library_pch)
endfunction()
