# One CTest entry per GoogleTest suite of a test program.
#
#   rux_gtest_suites(<test target> [PROPERTIES <name> <value>...] [DISCOVERY_TIMEOUT <seconds>]
#                    [LAUNCHER <command>...])
#
# After each build the program lists its tests and every suite becomes the entry named after it,
# running "<suite>.*" in one process. A process under the sanitizers costs a few tenths of a second
# to start and end (global registration, the leak scan), more than most tests take, so the suite
# rather than the test is the unit: the tests of a suite share the start-up they would otherwise
# pay one by one, and ctest still spreads the suites over the cores. A failing test names itself
# in the entry's output. A suite whose tests are all disabled is registered as disabled.
# With a LAUNCHER, each entry runs "<command>... <suite> <program> --gtest_filter=<suite>.*".
# <test target>_TESTS lists the entries, for test include files that add properties (fixtures)
# to some of them; they run after this one when added to TEST_INCLUDE_FILES later.
set(RUX_GTEST_SUITES_SCAN ${CMAKE_CURRENT_LIST_DIR}/RuxGTestSuitesScan.cmake)

function(rux_gtest_suites target)
  cmake_parse_arguments(S "" "DISCOVERY_TIMEOUT" "PROPERTIES;LAUNCHER" ${ARGN})
  if(NOT S_DISCOVERY_TIMEOUT)
    set(S_DISCOVERY_TIMEOUT 60)
  endif()
  set(properties "WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]")
  list(LENGTH S_PROPERTIES count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR v "${i} + 1")
      list(GET S_PROPERTIES ${i} name)
      list(GET S_PROPERTIES ${v} value)
      string(APPEND properties " ${name} [==[${value}]==]")
    endforeach()
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(WRITE ${base}_suite_properties.txt "${properties}")
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS ${base}_suites.cmake
    COMMAND ${CMAKE_COMMAND} -D TEST_TARGET=${target} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D PROPERTIES_FILE=${base}_suite_properties.txt -D CTEST_FILE=${base}_suites.cmake
            -D TIMEOUT=${S_DISCOVERY_TIMEOUT} -P ${RUX_GTEST_SUITES_SCAN}
    VERBATIM)
  # A changed scan rewrites the entries at the next build.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${RUX_GTEST_SUITES_SCAN})
  set(launcher "")
  foreach(word IN LISTS S_LAUNCHER)
    string(APPEND launcher " [==[${word}]==]")
  endforeach()
  file(WRITE ${base}_suites_include.cmake
       "set(${target}_LAUNCHER${launcher})\n"
       "if(EXISTS [==[${base}_suites.cmake]==])\n"
       "  include([==[${base}_suites.cmake]==])\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_suites_include.cmake)
endfunction()

# rux_suite_properties(<target> <suite regex> <property> <value> ...): CTest properties for the
# suites of a test program whose names match, set once its suites are discovered (a test include
# file, read after the discovered list).
function(rux_suite_properties target suite)
  string(MAKE_C_IDENTIFIER "${suite}" id)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${id}_properties.cmake)
  set(properties "")
  list(LENGTH ARGN count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR v "${i} + 1")
    list(GET ARGN ${i} name)
    list(GET ARGN ${v} value)
    string(APPEND properties " ${name} [==[${value}]==]")
  endforeach()
  file(WRITE ${file} "set(suites \${${target}_TESTS})\n"
                     "list(FILTER suites INCLUDE REGEX [==[${suite}]==])\n"
                     "if(suites)\n"
                     "  set_tests_properties(\${suites} PROPERTIES${properties})\n"
                     "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
