# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): prints why each skipped test skipped,
# as the tests recorded it in REASONS, one line each.
#   cmake -DREASONS=<file> -P skip_reasons.cmake
if(NOT EXISTS "${REASONS}")
  return()
endif()
file(READ "${REASONS}" text)
if(text STREQUAL "")
  return()
endif()
# A CMake list splits at every ";", and a reason may hold one: hide them while the lines are a
# list. Runs that share the build directory may each have recorded the same reasons.
string(ASCII 31 separator)
string(REPLACE ";" "${separator}" text "${text}")
string(REGEX REPLACE "\n$" "" text "${text}")
string(REPLACE "\n" ";" reasons "${text}")
list(REMOVE_DUPLICATES reasons)
list(SORT reasons)
set(report "Why they did not run:")
foreach(reason IN LISTS reasons)
  string(REPLACE "${separator}" ";" reason "${reason}")
  string(APPEND report "\n\t${reason}")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${report}")
