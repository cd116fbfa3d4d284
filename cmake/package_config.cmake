# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE).

# Depends is worked out from the binary with file and dpkg-shlibdeps, the file times come from
# the changelog through dpkg-parsechangelog, and setfacl keeps the packager's umask out of the
# package (see package_staging.cmake); say at once what to install rather than fail part-way
# or, without dpkg-shlibdeps, leave Depends out.
find_program(QUADSPRAY_FILE file)
find_program(QUADSPRAY_SHLIBDEPS dpkg-shlibdeps)
find_program(QUADSPRAY_PARSECHANGELOG dpkg-parsechangelog)
find_program(QUADSPRAY_SETFACL setfacl)
if(NOT QUADSPRAY_FILE OR NOT QUADSPRAY_SHLIBDEPS OR NOT QUADSPRAY_PARSECHANGELOG
   OR NOT QUADSPRAY_SETFACL)
  message(FATAL_ERROR "the package is made with file, dpkg-dev and acl: "
    "apt-get install file dpkg-dev acl")
endif()

# File times in the package come from SOURCE_DATE_EPOCH. Unless the packager sets it, they are
# the date of the newest CHANGELOG entry, as Debian's own tools take it, so a checkout and a
# release tarball of one commit give the same bytes wherever and whenever they are built.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch STREQUAL "")
  # A time the package can hold: its tar headers take at most 11 octal digits and clamp the rest,
  # so a malformed or larger value would silently give other file times.
  string(REGEX REPLACE "^0+([0-9])" "\\1" seconds "${epoch}")
  string(LENGTH "${seconds}" digits)
  if(NOT seconds MATCHES "^[0-9]+$" OR digits GREATER 10 OR seconds GREATER 8589934591)
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a whole number of seconds from 0 to "
      "8589934591, not \"${epoch}\"")
  endif()
else()
  execute_process(
    COMMAND "${QUADSPRAY_PARSECHANGELOG}" -l "${CPACK_QUADSPRAY_CHANGELOG}" -S Timestamp
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cannot read the date of the newest entry of ${CPACK_QUADSPRAY_CHANGELOG}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
