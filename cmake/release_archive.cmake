# Makes DIST/NAME.zip with EXE and README at its top, and DIST/NAME.zip.sha256 beside it in the
# format of sha256sum ("HASH  NAME.zip"), which `sha256sum -c` checks.
#   cmake -DEXE=... -DREADME=... -DSTAGING=... -DDIST=... -DNAME=... -P release_archive.cmake
foreach(variable EXE README STAGING DIST NAME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "release_archive.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGING})
file(MAKE_DIRECTORY ${STAGING} ${DIST})
file(COPY ${EXE} ${README} DESTINATION ${STAGING})
get_filename_component(exe_name ${EXE} NAME)
get_filename_component(readme_name ${README} NAME)

set(archive ${DIST}/${NAME}.zip)
file(REMOVE ${archive} ${archive}.sha256)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip ${exe_name} ${readme_name}
                WORKING_DIRECTORY ${STAGING} COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${archive} hash)
file(WRITE ${archive}.sha256 "${hash}  ${NAME}.zip\n")
message(STATUS "${archive}\n${hash}  ${NAME}.zip")
