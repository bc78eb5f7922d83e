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

# Records a problem when an installed text file does not hold the given text. A missing file
# was already named.
function(require_text file text what)
    if(EXISTS "${file}")
        file(READ "${file}" content)
        string(FIND "${content}" "${text}" at)
        if(at EQUAL -1)
            set(problems "${problems}${what}\n" PARENT_SCOPE)
        endif()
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
set(manpage "${prefix}/share/man/man1/quendal.1.gz")
set(copyright "${prefix}/share/doc/quendal/copyright")
set(changelog "${prefix}/share/doc/quendal/changelog.gz")
set(docBase "${prefix}/share/doc-base/quendal")

foreach(file IN ITEMS "${bin}" "${desktop}" "${icon}" "${metainfo}" "${manual}" "${manpage}"
                      "${copyright}" "${changelog}" "${docBase}")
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
    # One main category, so menus list the program once.
    require_text("${desktop}" "\nCategories=Development;Electronics;\n"
                 "the desktop entry's categories are not Development;Electronics;")
endif()

# The manual's first section says which menu lists the program: the menu of each main category
# of the desktop entry, and no menu of another main category. Each main category is given the
# name desktops usually show for its menu.
if(EXISTS "${desktop}" AND EXISTS "${manual}")
    file(STRINGS "${desktop}" categoriesLine REGEX "^Categories=")
    # file(STRINGS) escapes the semicolons of a line it returns.
    string(REPLACE "\\;" ";" categoriesLine "${categoriesLine}")
    file(READ "${manual}" html)
    string(FIND "${html}" "<h2 id=\"start\">" start)
    if(start EQUAL -1)
        problem("the manual has no section with the id 'start'")
    else()
        # From the section's heading up to the next one.
        math(EXPR afterHeading "${start} + 3")
        string(SUBSTRING "${html}" ${afterHeading} -1 starting)
        string(FIND "${starting}" "<h2" next)
        if(NOT next EQUAL -1)
            string(SUBSTRING "${starting}" 0 ${next} starting)
        endif()
        foreach(pair IN ITEMS "AudioVideo=Sound" "Development=Development"
                              "Education=Education" "Game=Games" "Graphics=Graphics"
                              "Network=Internet" "Office=Office" "Science=Science"
                              "Settings=Settings" "System=System" "Utility=Utilities")
            string(REGEX REPLACE "=.*$" "" category "${pair}")
            string(REGEX REPLACE "^.*=" "" menu "${pair}")
            string(FIND "${starting}" "${menu}" named)
            set(where "the ${menu} menu (desktop entry: ${categoriesLine})")
            if(categoriesLine MATCHES "[=;]${category};")
                if(named EQUAL -1)
                    problem("the manual does not say the program is listed in ${where}")
                endif()
            elseif(NOT named EQUAL -1)
                problem("the manual says the program is listed in ${where}, which does not list it")
            endif()
        endforeach()
    endif()
endif()

# The metadata and the man page carry the project's version.
require_text("${metainfo}" "<release version=\"${VERSION}\""
             "the AppStream metadata has no release ${VERSION}")
require_text("${metainfo}" "<launchable type=\"desktop-id\">quendal.desktop</launchable>"
             "the AppStream metadata does not launch quendal.desktop")
# The man page and the changelog are installed gzipped; their text is read unpacked.
set(manText "")
if(EXISTS "${manpage}")
    execute_process(COMMAND gzip -dc "${manpage}" OUTPUT_VARIABLE manText RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        problem("${manpage} is not a gzip file")
    endif()
    file(WRITE "${WORK_DIR}/quendal.1" "${manText}")
endif()
if(EXISTS "${changelog}")
    execute_process(COMMAND gzip -dc "${changelog}" OUTPUT_VARIABLE text RESULT_VARIABLE result)
    string(FIND "${text}" "quendal (${VERSION}) " at)
    if(NOT result EQUAL 0 OR NOT at EQUAL 0)
        problem("the changelog does not start with the entry for quendal ${VERSION}")
    endif()
endif()

# The licence is stated the same way in the tree, the copyright file and the metadata.
if(NOT EXISTS "${SOURCE_DIR}/LICENSE")
    problem("no LICENSE at the root of the source tree")
endif()
require_text("${copyright}" "License: GPL-3+" "the copyright file does not name GPL-3+")
require_text("${metainfo}" "<project_license>GPL-3.0-or-later</project_license>"
             "the AppStream metadata does not name GPL-3.0-or-later")
require_text("${docBase}" "Index: ${prefix}/share/doc/quendal/manual.html"
             "the doc-base entry does not name the installed manual")

if(EXISTS "${WORK_DIR}/quendal.1")
    file(STRINGS "${WORK_DIR}/quendal.1" title REGEX "^\\.TH ")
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
    if(EXISTS "${WORK_DIR}/quendal.1")
        execute_process(COMMAND "${GROFF}" -man -ww -z "${WORK_DIR}/quendal.1" RESULT_VARIABLE result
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
