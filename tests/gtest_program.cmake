# quadspray_gtest_tests(PROGRAM LABEL TIMEOUT): every GoogleTest case of PROGRAM, a table's row
# included, becomes a ctest test of its own with LABEL and TIMEOUT, listed once the program is
# built (discover_tests.cmake); until then ctest has a test that says so by failing. The
# program's main is support/gtest_main.cpp, whose status 77 is the one way a test is skipped.
set(quadspray_discover_tests ${CMAKE_CURRENT_LIST_DIR}/discover_tests.cmake)

function(quadspray_gtest_tests program label timeout)
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${program}_tests.cmake)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${program}> -D OUTPUT=${listed}
            -D LABEL=${label} -D TIMEOUT=${timeout} -P ${quadspray_discover_tests}
    VERBATIM)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake @ONLY CONTENT [[
if(EXISTS "@listed@")
  include("@listed@")
else()
  add_test(@program@_NOT_BUILT @program@_NOT_BUILT)
endif()
]])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
endfunction()
