# Run by cpack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS).

# cpack writes debian-binary, control.tar.gz and data.tar.gz into this directory and takes the
# modes in the package's ar headers from those files, so they would follow the packager's umask.
# Under a default ACL a new file's mode comes from the ACL instead of the umask: 0644 here. Only
# the files made from now on inherit it; the staged tree keeps its own modes and has no ACL.
execute_process(
  COMMAND "${QUADSPRAY_SETFACL}" -m d:u::rwx,d:g::r-x,d:o::r-x -- "${CPACK_TEMPORARY_DIRECTORY}"
  RESULT_VARIABLE failed
  ERROR_VARIABLE why
  ERROR_STRIP_TRAILING_WHITESPACE)
if(failed)
  message(FATAL_ERROR "cannot give ${CPACK_TEMPORARY_DIRECTORY} a default ACL, without which "
    "the package's modes would follow the umask: ${why}")
endif()

# The directories above the installed files are made with the packager's umask; a package wants
# them 0755 whoever builds it.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

# Stripping leaves the compiler's .comment section, which a packaged binary has no use for.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/quadspray")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_QUADSPRAY_OBJCOPY}" --remove-section=.comment "${program}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot drop the .comment section from ${program}")
  endif()
endforeach()
