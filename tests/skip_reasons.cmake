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
# A CMake list splits at ";", and "\" or "[...]" keep a ";" from splitting; a reason may hold
# any of them. They are hidden as %XX while the lines are a list, "%" first, so that each line
# comes back as it was. Runs that share the build directory may each have recorded the same
# reasons.
set(hidden 37 59 91 92 93) # % ; [ \ ]
macro(hiding code)
  string(ASCII ${code} character)
  math(EXPR hex ${code} OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "%" hex ${hex})
endmacro()
foreach(code IN LISTS hidden)
  hiding(${code})
  string(REPLACE "${character}" "${hex}" text "${text}")
endforeach()
string(REGEX REPLACE "\n$" "" text "${text}")
string(REPLACE "\n" ";" reasons "${text}")
list(REMOVE_DUPLICATES reasons)
list(SORT reasons)
list(REVERSE hidden)
set(report "Why they did not run:")
foreach(reason IN LISTS reasons)
  foreach(code IN LISTS hidden)
    hiding(${code})
    string(REPLACE "${hex}" "${character}" reason "${reason}")
  endforeach()
  string(APPEND report "\n\t${reason}")
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${report}")
