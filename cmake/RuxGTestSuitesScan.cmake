# Script mode, run after a test program is built (see RuxGTestSuites.cmake): lists the program's
# tests and writes one add_test per suite into CTEST_FILE.
execute_process(
  COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_WORKING_DIR}
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${CTEST_FILE})
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}${listing}")
endif()
file(READ ${PROPERTIES_FILE} properties)

# Parameter descriptions after "#" may hold anything, semicolons included: keep only names.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(enabled_${suite} FALSE)
  elseif(line MATCHES "^  +([^ ]+)$" AND suite)
    # GoogleTest's own rule for disabled tests: "DISABLED_*:*/DISABLED_*" on "<suite>.<test>".
    set(test "${CMAKE_MATCH_1}")
    set(full "${suite}.${test}")
    if(NOT full MATCHES "(^|/|\\.)DISABLED_")
      set(enabled_${suite} TRUE)
      list(APPEND tests_${suite} "${test}")
    endif()
  endif()
endforeach()

# The launcher (${TEST_TARGET}_LAUNCHER, set by the include file) gets the suite's name first.
set(script "")
foreach(suite IN LISTS suites)
  string(APPEND script
         "set(launcher \${${TEST_TARGET}_LAUNCHER})\n"
         "if(launcher)\n"
         "  list(APPEND launcher [==[${suite}]==])\n"
         "endif()\n"
         "add_test([==[${suite}]==] \${launcher} [==[${TEST_EXECUTABLE}]==]\n"
         "         [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${suite}]==] PROPERTIES ${properties})\n")
  if(NOT enabled_${suite})
    string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
  string(APPEND names " [==[${suite}]==]")
endforeach()
string(APPEND script "set(${TEST_TARGET}_TESTS${names})\n")
# For test include files that give some suite one entry per test (a suite whose tests each need a
# process of their own): the program and each suite's enabled tests.
string(APPEND script "set(${TEST_TARGET}_EXECUTABLE [==[${TEST_EXECUTABLE}]==])\n")
foreach(suite IN LISTS suites)
  string(APPEND script "set(${TEST_TARGET}_TESTS_OF_${suite} ${tests_${suite}})\n")
endforeach()
file(WRITE ${CTEST_FILE} "${script}")
