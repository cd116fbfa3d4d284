# Why a test did not run, printed after each ctest run. ctest says that a test did not run, not
# why; the test said why in its output, which ctest keeps in the JUnit file that the test preset
# has it write (CMakePresets.json's outputJUnitFile). After the tests, and after ctest has written
# that file, the one reader of ctest's results prints each reason, or says that this run wrote
# no results there. The file of an earlier run goes first, so that a run that writes its results
# elsewhere (--output-junit) or none never prints old reasons.
#   quadspray_skip_reasons(RESULTS PYTHON READER)
# writes CTestCustom.cmake at the top of the build tree, which ctest reads at the start of each
# run: RESULTS is the JUnit file, PYTHON the interpreter, looked for at each run, and READER
# shared/ctest_results.py. Each may hold blanks and quotes. The tests of shared/ run it on a
# project of their own (tests/tools/shared_test.py).

# ctest splits these command lines at blanks and quotes; a backslash keeps the next character.
function(quadspray_ctest_word out value)
  string(REGEX REPLACE "([\\\\ \t\"'])" "\\\\\\1" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(quadspray_skip_reasons results python reader)
  quadspray_ctest_word(cmake_word "${CMAKE_COMMAND}")
  quadspray_ctest_word(results_word "${results}")
  quadspray_ctest_word(python_word "${python}")
  quadspray_ctest_word(reader_word "${reader}")
  string(CONCAT no_python "Why a test did not run is not read: ctest's results are read with "
         "Python 3, and ${python} is not installed (Debian: python3)")
  quadspray_ctest_word(no_python_word "${no_python}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/CTestCustom.cmake @ONLY CONTENT [[
set(CTEST_CUSTOM_PRE_TEST [=====[@cmake_word@ -E rm -f @results_word@]=====])
if(EXISTS [=====[@python@]=====])
  set(CTEST_CUSTOM_POST_TEST [=====[@python_word@ -I @reader_word@ reasons @results_word@]=====])
else()
  set(CTEST_CUSTOM_POST_TEST [=====[@cmake_word@ -E echo @no_python_word@]=====])
endif()
]])
endfunction()
