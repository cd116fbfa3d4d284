# Run by cpack on the staged files before it packs them (CPACK_PRE_BUILD_SCRIPTS).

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
