# Script run by the install_tree test (cmake -P). Installs the build in BUILD_DIR under a fresh
# root in WORK_DIR with the prefix /usr, as the package does, and checks what was installed.
# Every problem is collected, so one run names them all.

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR VERSION)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "CheckInstall.cmake needs -D${var}=...")
    endif()
endforeach()

# Problems are kept as one text, a line each, since tool output may hold semicolons.
set(problems "")
macro(problem text)
    string(APPEND problems "${text}\n")
endmacro()

# Runs a program and records a problem, with its output, when it exits with anything but 0.
function(run_checked what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        set(problems "${problems}${what} failed (${result}):\n${out}\n" PARENT_SCOPE)
    elseif(NOT out STREQUAL "")
        message(STATUS "${what}:\n${out}")
    endif()
endfunction()

set(root "${WORK_DIR}/root")
set(prefix "${root}/usr")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (is the quendal program built?):\n${out}")
endif()

set(bin "${prefix}/bin/quendal")
set(desktop "${prefix}/share/applications/quendal.desktop")
set(icon "${prefix}/share/icons/hicolor/scalable/apps/quendal.svg")
set(metainfo "${prefix}/share/metainfo/io.github.quendal.Quendal.metainfo.xml")
set(manual "${prefix}/share/doc/quendal/manual.html")
set(manpage "${prefix}/share/man/man1/quendal.1")

foreach(file IN ITEMS "${bin}" "${desktop}" "${icon}" "${metainfo}" "${manual}" "${manpage}")
    if(NOT EXISTS "${file}")
        problem("not installed: ${file}")
    endif()
endforeach()
if(EXISTS "${SOURCE_DIR}/docs/screenshot.png" AND
   NOT EXISTS "${prefix}/share/doc/quendal/screenshot.png")
    problem("docs/screenshot.png exists but was not installed beside the manual")
endif()
if(EXISTS "${bin}" AND NOT IS_DIRECTORY "${bin}")
    execute_process(COMMAND test -x "${bin}" RESULT_VARIABLE notExecutable)
    if(notExecutable)
        problem("${bin} is not executable")
    endif()
endif()

# The web-page button opens the manual found from the program's own folder.
if(NOT EXISTS "${prefix}/bin/../share/doc/quendal/manual.html")
    problem("the program would not find its manual at <bin>/../share/doc/quendal/manual.html")
endif()

# The desktop entry must name the installed program and icon.
if(EXISTS "${desktop}")
    file(STRINGS "${desktop}" execLine REGEX "^Exec=")
    file(STRINGS "${desktop}" iconLine REGEX "^Icon=")
    string(REGEX REPLACE "^Exec=([^ ]*).*$" "\\1" execName "${execLine}")
    string(REGEX REPLACE "^Icon=" "" iconName "${iconLine}")
    if(NOT EXISTS "${prefix}/bin/${execName}")
        problem("the desktop entry runs '${execName}', which is not in ${prefix}/bin")
    endif()
    if(NOT EXISTS "${prefix}/share/icons/hicolor/scalable/apps/${iconName}.svg")
        problem("the desktop entry's icon '${iconName}' is not in the hicolor theme")
    endif()
endif()

# The metadata and the man page carry the project's version.
if(EXISTS "${metainfo}")
    file(READ "${metainfo}" text)
    string(FIND "${text}" "<release version=\"${VERSION}\"" at)
    if(at EQUAL -1)
        problem("the AppStream metadata has no release ${VERSION}")
    endif()
    string(FIND "${text}" "<launchable type=\"desktop-id\">quendal.desktop</launchable>" at)
    if(at EQUAL -1)
        problem("the AppStream metadata does not launch quendal.desktop")
    endif()
endif()
if(EXISTS "${manpage}")
    file(STRINGS "${manpage}" title REGEX "^\\.TH ")
    string(FIND "${title}" "Quendal ${VERSION}" at)
    if(at EQUAL -1)
        problem("the man page title does not name version ${VERSION}: ${title}")
    endif()
endif()

# The manual is read offline: it may load nothing from the network.
if(EXISTS "${manual}")
    file(READ "${manual}" html)
    string(REGEX MATCHALL "(src|href)=\"(https?:)?//[^\"]*\"|@import|url\\([^)]*\\)" external
           "${html}")
    if(external)
        problem("the manual loads external resources: ${external}")
    endif()
    string(FIND "${html}" "src=\"screenshot.png\"" at)
    if(at EQUAL -1)
        problem("the manual does not show screenshot.png")
    endif()
endif()

if(DESKTOP_FILE_VALIDATE)
    if(EXISTS "${desktop}")
        run_checked("desktop-file-validate" "${DESKTOP_FILE_VALIDATE}" "${desktop}")
    endif()
else()
    problem("desktop-file-validate not found (Debian package desktop-file-utils)")
endif()

if(APPSTREAMCLI)
    if(EXISTS "${metainfo}")
        run_checked("appstreamcli validate" "${APPSTREAMCLI}" validate --no-net "${metainfo}")
    endif()
    # The tree check also matches the metadata with the desktop entry it launches.
    run_checked("appstreamcli validate-tree" "${APPSTREAMCLI}" validate-tree --no-net "${root}")
else()
    problem("appstreamcli not found (Debian package appstream)")
endif()

if(GROFF)
    if(EXISTS "${manpage}")
        execute_process(COMMAND "${GROFF}" -man -ww -z "${manpage}" RESULT_VARIABLE result
                        OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(NOT result EQUAL 0 OR NOT out STREQUAL "")
            problem("groff reports problems in the man page:\n${out}")
        endif()
    endif()
else()
    message(STATUS "groff not found: the man page is not checked for formatting warnings")
endif()

if(NOT problems STREQUAL "")
    message(FATAL_ERROR "installed tree under ${prefix}:\n${problems}")
endif()
message(STATUS "installed tree under ${prefix} is complete and valid")
