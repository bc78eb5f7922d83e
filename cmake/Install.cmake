# Install rules and the Debian package.
#
# The program looks for its manual at <its folder>/../share/doc/quendal/manual.html, so the
# program and the manual are installed under the same prefix in bin/ and share/doc/quendal/.
# The man page and the changelog are installed gzipped, as the distribution's packages are;
# they are made whenever the program is built, so an install after any build finds them.

include(GNUInstallDirs)

set(QUENDAL_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/quendal")

set(gzipped "${PROJECT_BINARY_DIR}/gzipped")
set(gzippedFiles "")
foreach(source IN ITEMS docs/quendal.1 data/debian/changelog)
    get_filename_component(name "${source}" NAME)
    # -n leaves out the name and time stamp, so the same text always gives the same bytes.
    add_custom_command(OUTPUT "${gzipped}/${name}.gz"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${gzipped}"
        COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/${source}" "${gzipped}/${name}"
        COMMAND gzip -9nf "${gzipped}/${name}"
        DEPENDS "${PROJECT_SOURCE_DIR}/${source}"
        VERBATIM)
    list(APPEND gzippedFiles "${gzipped}/${name}.gz")
endforeach()
add_custom_target(quendal_gzipped_docs ALL DEPENDS ${gzippedFiles})
add_dependencies(quendal quendal_gzipped_docs)

install(TARGETS quendal RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# A stripped install (and so the package) also drops the compiler's and the C runtime's notes
# about themselves, which the program never reads, as the distribution's own packages do.
if(CMAKE_OBJCOPY)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quendal\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()")
endif()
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
install(FILES "${gzipped}/quendal.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${gzipped}/changelog.gz" "${PROJECT_SOURCE_DIR}/data/debian/copyright"
        DESTINATION "${QUENDAL_DOC_DIR}")
# The manual's entry for the system's documentation index names the installed manual.
install(CODE "
    set(QUENDAL_DOC \"\${CMAKE_INSTALL_PREFIX}/${QUENDAL_DOC_DIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/data/debian/doc-base.in\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc-base/quendal\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc-base/quendal\")")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quendal")
set(CPACK_PACKAGE_VENDOR "The Quendal developers")
set(CPACK_PACKAGE_CONTACT "The Quendal developers <maintainers@quendal.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop tool for testing a serial (RS-232) line by hand")
# The extended description, as lines of at most 80 columns; an empty line starts a paragraph.
set(CPACK_PACKAGE_DESCRIPTION [[
Quendal is a small desktop program for testing a serial (RS-232) line by
hand, as when bringing up a modem, a microcontroller board or a device with
a console port.

One window shows the open port and its settings, eight lights for the modem
and line signals (RXD, TXD, DSR, DCD, CTS, RING, break and error), every
byte received and sent as hexadecimal cells, and a terminal pane in which
typed keys go straight to the port. A send box with escapes for control
characters, hexadecimal bytes and date and time fields, nine stored send
texts and a Send button that repeats while held exercise the other end of
the line.]])
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/quendal/quendal")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "comm")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Besides the libraries it links, the program needs the Qt platform plugins to show a window (on
# X11 and, from qt6-wayland, on Wayland), the SVG icon engine for its icon, the fonts its look substitutes for the faces it names and lrzsz,
# whose programs move files with XMODEM, YMODEM and ZMODEM; nothing
# links those, so they are listed. NanumGothicCoding is in fonts-nanum from this version on (the
# package fonts-nanum-coding only leads there now).
set(QUENDAL_DEB_RUNTIME
    "qt6-qpa-plugins, qt6-wayland, libqt6svg6, fonts-liberation2, fonts-nanum (>= 20200506-1), lrzsz")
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

# The KEM button opens the manual through the desktop's opener, which on a desktop Qt does not
# know is xdg-open; without it the button does nothing and the rest of the program works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")

include(CPack)
