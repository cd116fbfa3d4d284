# Run after a GoogleTest program is built: writes OUTPUT, the ctest file that makes each of the
# program's tests a ctest test of its own, named as GoogleTest names it (SUITE.TEST, a table's
# row INSTANCE/SUITE.TEST/ROW), run alone, with LABEL and TIMEOUT. A test is skipped when its
# program says so, by status 77 (support/gtest_main.cpp): gtest_discover_tests would also take
# a test for skipped when its output holds "[  SKIPPED ]", which a passing test may print and
# GoogleTest prints for each test of a suite whose set-up failed.
#   cmake -D PROGRAM=... -D OUTPUT=... -D LABEL=... -D TIMEOUT=... -P discover_tests.cmake
get_filename_component(directory "${OUTPUT}" DIRECTORY)
set(listing "${OUTPUT}.json")
execute_process(
  COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_output=json:${listing}"
  WORKING_DIRECTORY "${directory}"
  OUTPUT_QUIET
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed: ${status}")
endif()
file(READ "${listing}" json)
file(REMOVE "${listing}")

set(script "")
string(JSON suites LENGTH "${json}" testsuites)
math(EXPR last_suite "${suites} - 1")
foreach(s RANGE ${last_suite})
  string(JSON suite GET "${json}" testsuites ${s} name)
  string(JSON tests LENGTH "${json}" testsuites ${s} testsuite)
  math(EXPR last_test "${tests} - 1")
  foreach(t RANGE ${last_test})
    string(JSON test GET "${json}" testsuites ${s} testsuite ${t} name)
    set(name "${suite}.${test}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${name}]==] "
      "--gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${directory}]==] "
      "LABELS ${LABEL} SKIP_RETURN_CODE 77 TIMEOUT ${TIMEOUT})\n")
    if(name MATCHES "(^|[./])DISABLED_")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
  endforeach()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
