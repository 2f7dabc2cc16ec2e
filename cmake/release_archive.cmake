# Makes DIST/NAME.zip with EXE and README at its top, and DIST/NAME.zip.sha256 beside it in the
# format of sha256sum ("HASH  NAME.zip"), which `sha256sum -c` checks in DIST.
#   cmake -DEXE=... -DREADME=... -DSTAGING=... -DDIST=... -DNAME=... [-DSOURCE=...] -P release_archive.cmake
# The same EXE and README give the same archive, byte for byte, whenever and wherever it is made:
# both entries get one fixed time (SOURCE_DATE_EPOCH from the environment, else the time of the
# last commit of the git work tree at SOURCE, else 1980-01-01, the earliest a zip entry can say),
# fixed permissions and a fixed order, and no extra fields (the owner's ids, further times). A
# zip entry's time is a local time without a zone: the archive is written as in UTC.
foreach(variable EXE README STAGING DIST NAME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "release_archive.cmake needs -D${variable}=...")
  endif()
endforeach()
find_program(ZIP zip REQUIRED)

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "" AND DEFINED SOURCE)
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE} log -1 --format=%ct OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$" OR epoch LESS 315532800)
  set(epoch 315532800)
endif()

file(REMOVE_RECURSE ${STAGING})
file(MAKE_DIRECTORY ${STAGING} ${DIST})
file(COPY ${EXE} DESTINATION ${STAGING} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                                          GROUP_READ GROUP_EXECUTE WORLD_READ
                                                          WORLD_EXECUTE)
file(COPY ${README} DESTINATION ${STAGING} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
                                                             WORLD_READ)
get_filename_component(exe_name ${EXE} NAME)
get_filename_component(readme_name ${README} NAME)
set(entries ${exe_name} ${readme_name})
list(SORT entries)
execute_process(COMMAND touch -d @${epoch} ${entries} WORKING_DIRECTORY ${STAGING}
                COMMAND_ERROR_IS_FATAL ANY)

set(archive ${DIST}/${NAME}.zip)
file(REMOVE ${archive} ${archive}.sha256)
# -X: no extra fields; -D: no directory entries; -q: quiet.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -q ${archive} ${entries}
                WORKING_DIRECTORY ${STAGING} COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${archive} hash)
file(WRITE ${archive}.sha256 "${hash}  ${NAME}.zip\n")
message(STATUS "${archive}\n${hash}  ${NAME}.zip")
