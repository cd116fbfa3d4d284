# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE).

# Depends is worked out from the binary, with file and dpkg-shlibdeps; say at once what to
# install rather than fail part-way or, without dpkg-shlibdeps, leave Depends out.
find_program(QUADSPRAY_FILE file)
find_program(QUADSPRAY_SHLIBDEPS dpkg-shlibdeps)
if(NOT QUADSPRAY_FILE OR NOT QUADSPRAY_SHLIBDEPS)
  message(FATAL_ERROR "the package's Depends is worked out with file and dpkg-shlibdeps: "
    "apt-get install file dpkg-dev")
endif()

# File times in the package come from SOURCE_DATE_EPOCH; unless the packager sets it, they are
# the time of the checkout's last commit, so two builds of one commit give the same bytes
# wherever and whenever they run.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND EXISTS "${CPACK_QUADSPRAY_GIT}")
  execute_process(
    COMMAND "${CPACK_QUADSPRAY_GIT}" -C "${CPACK_QUADSPRAY_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
