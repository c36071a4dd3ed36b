# One static library per module folder, built from every .cpp in the folder except
# tests; one GoogleTest executable per folder from its *_test.cpp files.
#
#   rux_module(<target> LABEL <ctest label> [SERIAL] [DEPS <targets>...] [TEST_DEPS <targets>...]
#              [INCLUDE <regex>] [EXCLUDE <regex>])
#
# INCLUDE and EXCLUDE split one folder into several libraries: only the sources and tests whose
# stem (the file name without ".cpp" or "_test.cpp") matches INCLUDE and not EXCLUDE belong to
# this target. A target left without sources
# is not created (CMake builds no empty static library), so a split can be declared before its
# first file exists.
#
# SERIAL runs the module's test suites one at a time, alone: for tests whose real-time waits between
# test-clock steps a loaded machine would stretch.
#
# The folder itself is the library's public include directory, so a module sees the
# headers of the modules it links and nothing else: an upward include fails to build.
# Two sub-folders keep headers out of that public directory:
#   internal/  shared by the module's own sources and tests only;
#   testing/   test support (fakes, seams, fixtures): the interface library
#              <target>TestSupport, which the module's own tests link and other tests name in
#              TEST_DEPS. A testing/ folder with its own CMakeLists.txt is a module of its own.
# Every test program links RuxUtilsTestSupport (the failing test allocator).
function(rux_module name)
  cmake_parse_arguments(M "SERIAL" "LABEL;INCLUDE;EXCLUDE" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(DEFINED M_INCLUDE OR DEFINED M_EXCLUDE)
    foreach(list sources tests)
      set(kept)
      foreach(file ${${list}})
        get_filename_component(stem ${file} NAME)
        string(REGEX REPLACE "(_test)?\\.cpp$" "" stem ${stem})
        if((NOT DEFINED M_INCLUDE OR stem MATCHES "${M_INCLUDE}")
           AND (NOT DEFINED M_EXCLUDE OR NOT stem MATCHES "${M_EXCLUDE}"))
          list(APPEND kept ${file})
        endif()
      endforeach()
      set(${list} ${kept})
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()

  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set(internal ${CMAKE_CURRENT_SOURCE_DIR}/internal)
  if(EXISTS ${internal})
    target_include_directories(${name} PRIVATE ${internal})
  endif()
  set(testing ${CMAKE_CURRENT_SOURCE_DIR}/testing)
  if(EXISTS ${testing} AND NOT EXISTS ${testing}/CMakeLists.txt)
    # The module's own sources may implement the seams its test support declares.
    target_include_directories(${name} PRIVATE ${testing})
    add_library(${name}TestSupport INTERFACE)
    target_include_directories(${name}TestSupport INTERFACE ${testing})
    target_link_libraries(${name}TestSupport INTERFACE ${name})
  endif()
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads ${CMAKE_DL_LIBS})

  if(BUILD_TESTING AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} RuxUtilsTestSupport
                                               GTest::gtest GTest::gmock GTest::gtest_main)
    if(EXISTS ${internal})
      target_include_directories(${name}_test PRIVATE ${internal})
    endif()
    if(TARGET ${name}TestSupport)
      target_link_libraries(${name}_test PRIVATE ${name}TestSupport)
    endif()
    rux_test_program(${name}_test)
    set(serial FALSE)
    if(M_SERIAL)
      set(serial TRUE)
    endif()
    # Freed memory is held back 64 MB deep instead of the sanitizer's 256 MB: far beyond any
    # use-after-free distance in a test, while tests that allocate picture buffers by the hundred
    # reuse warm pages instead of faulting in fresh ones for every block.
    rux_gtest_suites(${name}_test
      PROPERTIES LABELS "${M_LABEL}"
                 ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:quarantine_size_mb=64"
                 RUN_SERIAL ${serial})
  endif()
endfunction()

# Compiles one source file of a module with extra instruction-set flags (the only file
# of its kind allowed to use them).
function(rux_isa_source file)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES COMPILE_OPTIONS "${ARGN}")
endfunction()

# The compile flags and the shared precompiled header of a GoogleTest program. Test code gains
# nothing from optimisation and the assertion macros make it slow to optimise; the code under test
# keeps the build's own flags. Every test source parses GoogleTest, much of the standard library
# and the runtime's basic headers: RuxTestPch compiles them once, with exactly these flags (an
# executable, as the tests are, for the same -fPIE), and every test program reuses its header; a
# header built with other flags would be refused (-Winvalid-pch, an error under -Werror).
#
# Under the sanitizers the test sources keep AddressSanitizer but not UBSan: its checks on the
# tests' own arithmetic and the assertion templates cost a third of their compile time and watch
# only test code; the code under test keeps both.
set(RUX_TEST_COMPILE_OPTIONS -O0 -g1)
if(RUX_SANITIZE)
  list(APPEND RUX_TEST_COMPILE_OPTIONS -fno-sanitize=undefined)
endif()

# rux_test_paths(<target> <PRIVATE|PUBLIC> NAME=<absolute path or $<TARGET_FILE:...>> ...): gives
# a test program the paths of its data as definitions relative to the build folder, which the test resolves with
# RuxTestPath (RuxTestPath.h). An absolute path in the definitions would differ in every checkout
# and keep each of the program's objects out of the compiler cache of a fresh clone.
function(rux_test_paths target scope)
  foreach(definition IN LISTS ARGN)
    if(NOT definition MATCHES "^([A-Za-z0-9_]+)=(.+)$")
      message(FATAL_ERROR "rux_test_paths: ${definition} is not NAME=path")
    endif()
    # A generator expression (a $<TARGET_FILE:...>) is made relative when it is known.
    target_compile_definitions(
      ${target} ${scope}
      ${CMAKE_MATCH_1}="$<PATH:RELATIVE_PATH,${CMAKE_MATCH_2},${CMAKE_BINARY_DIR}>")
  endforeach()
endfunction()

# rux_test_link_qt_test(<target>): links the toolkit's test library without the definitions it
# hands its users, the absolute source and build folders of each program (for QFINDTESTDATA, which
# no test of ours uses): they would keep every object of the program out of the compiler cache of
# a fresh clone. Its headers, its code and its own marker definition are taken.
function(rux_test_link_qt_test target)
  target_link_libraries(${target} PRIVATE $<LINK_ONLY:Qt6::Test>)
  target_include_directories(${target} SYSTEM PRIVATE
                             $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE QT_TESTLIB_LIB)
endfunction()

function(rux_test_program target)
  target_compile_options(${target} PRIVATE ${RUX_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM RuxTestPch)
endfunction()

if(BUILD_TESTING)
  add_executable(RuxTestPch ${CMAKE_CURRENT_LIST_DIR}/RuxTestPch.cpp)
  target_link_libraries(RuxTestPch PRIVATE GTest::gtest GTest::gtest_main)
  # The headers' folders only, not the libraries: the header compiles before any library is built.
  target_include_directories(RuxTestPch PRIVATE ${CMAKE_SOURCE_DIR}/SDK/Rux/Utils
                             ${CMAKE_SOURCE_DIR}/SDK/Rux/Utils/testing ${CMAKE_SOURCE_DIR}/SDK/Rux/Os)
  target_compile_options(RuxTestPch PRIVATE ${RUX_TEST_COMPILE_OPTIONS})
  # Only headers every test program can see (each links RuxUtils, RuxOs and RuxUtilsTestSupport),
  # none that reads a macro a test could set, so forcing them in first changes no test's meaning.
  target_precompile_headers(RuxTestPch PRIVATE
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdio> <cstdlib> <cstring> <fstream>
    <functional> <map> <memory> <mutex> <optional> <random> <set> <sstream> <string> <thread>
    <vector> <gtest/gtest.h>
    [["RuxTypes.h"]] [["RuxAssert.h"]] [["RuxAllocator.h"]] [["RuxVector.h"]] [["RuxString.h"]]
    [["RuxAtomicInt.h"]] [["RuxTime.h"]] [["RuxMutex.h"]] [["RuxThread.h"]] [["RuxLog.h"]]
    [["RuxDataBuffer.h"]] [["RuxTestAllocator.h"]])
endif()
