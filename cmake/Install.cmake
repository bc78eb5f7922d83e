# Install rules and the Debian package.
#
# The program looks for its manual at <its folder>/../share/doc/quendal/manual.html, so the
# program and the manual are installed under the same prefix in bin/ and share/doc/quendal/.

include(GNUInstallDirs)

set(QUENDAL_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/quendal")

install(TARGETS quendal RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/data/quendal.desktop"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/data/quendal.svg"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps")
install(FILES "${PROJECT_SOURCE_DIR}/data/io.github.quendal.Quendal.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/metainfo")
install(FILES "${PROJECT_SOURCE_DIR}/docs/manual.html" DESTINATION "${QUENDAL_DOC_DIR}")
# The manual shows the screenshot beside it; a tree without one still installs.
install(FILES "${PROJECT_SOURCE_DIR}/docs/screenshot.png" DESTINATION "${QUENDAL_DOC_DIR}"
        OPTIONAL)
install(FILES "${PROJECT_SOURCE_DIR}/docs/quendal.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quendal")
set(CPACK_PACKAGE_VENDOR "The Quendal developers")
set(CPACK_PACKAGE_CONTACT "The Quendal developers <maintainers@quendal.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop tool for testing a serial (RS-232) line by hand")
set(CPACK_PACKAGE_DESCRIPTION
    "One window shows the open port and its settings, eight lights for the modem and line "
    "signals, every byte received and sent as hexadecimal cells, and a terminal pane. A send box "
    "with escapes for control characters, hexadecimal bytes and date and time fields, nine stored "
    "send texts and a repeating Send button exercise the other end of the line.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "comm")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Besides the libraries it links, the program needs the Qt platform plugins to show a window and
# the fonts its look substitutes for the faces it names; nothing links those, so they are listed.
set(QUENDAL_DEB_RUNTIME "qt6-qpa-plugins, fonts-liberation2, fonts-nanum-coding")
find_program(QUENDAL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUENDAL_DPKG_SHLIBDEPS)
    # dpkg-shlibdeps lists the Qt, C and C++ libraries the binary links, each with the least
    # version it needs.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUENDAL_DEB_RUNTIME}")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libqt6widgets6, libqt6gui6, libqt6core6, ${QUENDAL_DEB_RUNTIME}")
endif()

include(CPack)
