# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): prints why each skipped test skipped,
# as the tests recorded it in REASONS.
#   cmake -DREASONS=<file> -P skip_reasons.cmake
if(NOT EXISTS "${REASONS}")
  return()
endif()
file(STRINGS "${REASONS}" reasons)
list(SORT reasons)
set(report "Why they did not run:")
foreach(reason IN LISTS reasons)
  string(APPEND report "\n\t${reason}")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${report}")
