# The Debian package (cpack --preset deb, or cpack -G DEB in any native build directory): the tool
# as /usr/bin/vorrincode, its manual page, and in /usr/share/doc/vorrincode the README, the
# copyright file, the changelog and the examples of a caller, laid out as Debian's policy asks,
# so that lintian finds nothing to report. The texts are in packaging/; the compressed copies are made when CMake
# configures, so that every build preset's install step finds them, whichever targets it built.

set(VORRIN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VORRIN_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
set(VORRIN_MAINTAINER "vorrincode developers <vorrincode@example.org>")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORRIN_PACKAGING_DIR}/changelog
                                                               ${VORRIN_PACKAGING_DIR}/vorrincode.1)

# The changelog's newest entry names the version that the package gets from the project.
file(STRINGS ${VORRIN_PACKAGING_DIR}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^vorrincode \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the first entry is not for version ${PROJECT_VERSION}:"
                      " ${changelog_top}")
endif()

find_program(VORRIN_GZIP gzip REQUIRED)
# gzip -9n, as Debian asks: the best compression, and no name or time stamp of the input in the
# output, so the same text gives the same bytes.
function(vorrin_gzip input output)
  execute_process(COMMAND ${VORRIN_GZIP} -9n -c ${input} OUTPUT_FILE ${output}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

configure_file(${VORRIN_PACKAGING_DIR}/vorrincode.1 ${VORRIN_PACKAGING_OUT}/vorrincode.1 @ONLY)
vorrin_gzip(${VORRIN_PACKAGING_OUT}/vorrincode.1 ${VORRIN_PACKAGING_OUT}/vorrincode.1.gz)
vorrin_gzip(${VORRIN_PACKAGING_DIR}/changelog ${VORRIN_PACKAGING_OUT}/changelog.gz)

install(FILES ${VORRIN_PACKAGING_OUT}/vorrincode.1.gz DESTINATION share/man/man1)
install(FILES ${VORRIN_PACKAGING_DIR}/copyright ${VORRIN_PACKAGING_OUT}/changelog.gz
        DESTINATION share/doc/vorrincode)
install(FILES ${PROJECT_SOURCE_DIR}/examples/sign_in.py ${PROJECT_SOURCE_DIR}/examples/sign_in.mjs
        DESTINATION share/doc/vorrincode/examples)

# The tool is of no use without a Chromium-based browser, so one is among its dependencies
# (Debian's own Chromium unless the vendors' Chrome or Edge is there); the shared libraries'
# packages are what dpkg-shlibdeps finds the binary needs.
set(CPACK_PACKAGE_NAME vorrincode)
set(CPACK_PACKAGE_CONTACT ${VORRIN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VORRIN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "captures the address a sign-in page moves on to, in a browser window")
# The extended description, below the summary in the control file; its lines must fit in 80
# columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vorrincode URL DIR opens URL in a visible Chromium, Chrome or Edge window,
waits until the page moves to another address (a sign-in's callback, say)
and writes that address to DIR/vorrincode.txt. A program that needs the
code of a sign-in runs it and reads the result file, while the person
signs in as usual in the window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium | google-chrome-stable | microsoft-edge-stable")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
