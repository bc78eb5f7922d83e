# Script run by the package_deb test (cmake -P). Builds the program as a release is built (its own
# Release build in WORK_DIR), makes the Debian package from it and checks both as a packager
# would: the program holds no path of the machine it was built on, and lintian finds no error
# and no warning in the package. Lintian's informational notes are shown but do not fail.

foreach(var SOURCE_DIR WORK_DIR)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "CheckPackage.cmake needs -D${var}=...")
    endif()
endforeach()
if(NOT LINTIAN)
    message(FATAL_ERROR "lintian not found (scripts/setup --test installs it)")
endif()
if(NOT STRINGS)
    message(FATAL_ERROR "strings not found (Debian package binutils)")
endif()

set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${build}")

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${out}")
    endif()
endfunction()

set(configure -S "${SOURCE_DIR}" -B "${build}" -DCMAKE_BUILD_TYPE=Release -DQUENDAL_TESTS=OFF)
if(CXX_COMPILER)
    list(APPEND configure "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
if(COMPILER_LAUNCHER)
    list(APPEND configure "-DCMAKE_CXX_COMPILER_LAUNCHER=${COMPILER_LAUNCHER}")
endif()
run("configuring the Release build" "${CMAKE_COMMAND}" ${configure})
run("building the Release program" "${CMAKE_COMMAND}" --build "${build}" --target quendal -j 2)

# The program finds its manual relative to itself, so neither the source nor the build folder
# may be named anywhere in it: such a path makes builds differ from machine to machine and lets
# an installed program open a stale manual from a build folder.
set(problems "")
execute_process(COMMAND "${STRINGS}" -a "${build}/src/app/quendal" OUTPUT_VARIABLE text
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "strings could not read ${build}/src/app/quendal")
endif()
foreach(path IN ITEMS "${SOURCE_DIR}" "${build}")
    string(FIND "${text}" "${path}" at)
    if(NOT at EQUAL -1)
        string(REGEX MATCHALL "[^\n]*${path}[^\n]*" lines "${text}")
        string(APPEND problems "the Release program names ${path}:\n${lines}\n")
    endif()
endforeach()

run("cpack" "${CMAKE_COMMAND}" -E chdir "${build}" cpack -G DEB)
file(GLOB debs "${build}/quendal_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} packages, not one: ${debs}")
endif()

# The package's relations, as dpkg reads them.
execute_process(COMMAND dpkg-deb --field "${debs}" Depends OUTPUT_VARIABLE depends
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not read the fields of ${debs}")
endif()
execute_process(COMMAND dpkg-deb --field "${debs}" Recommends OUTPUT_VARIABLE recommends)
string(STRIP "${depends}" depends)
string(STRIP "${recommends}" recommends)
message(STATUS "Depends: ${depends}\nRecommends: ${recommends}")

# Each face the program's look substitutes for one it names comes from a package it depends on:
# the package that holds the face's file here, so a dependency on a package that only leads to
# another (a transitional one) or on one without the face is caught.
find_program(FC_MATCH fc-match)
if(NOT FC_MATCH)
    string(APPEND problems "fc-match not found (Debian package fontconfig): the fonts the "
                           "package depends on are not checked\n")
else()
    foreach(face IN ITEMS "Liberation Sans" "Liberation Mono" "NanumGothicCoding")
        execute_process(COMMAND "${FC_MATCH}" --format "%{family}\n%{file}" "${face}"
                        OUTPUT_VARIABLE match)
        string(REGEX MATCH "^[^\n]*" family "${match}")
        string(REGEX REPLACE "^[^\n]*\n" "" file "${match}")
        string(FIND "${family}" "${face}" at)
        if(at EQUAL -1)
            string(APPEND problems "the face ${face} is not installed here (scripts/setup "
                                   "installs it), so its package cannot be checked\n")
            continue()
        endif()
        execute_process(COMMAND dpkg-query --search "${file}" OUTPUT_VARIABLE owner
                        RESULT_VARIABLE result)
        string(REGEX REPLACE ":.*$" "" owner "${owner}")
        if(NOT result EQUAL 0 OR owner STREQUAL "")
            string(APPEND problems "no package holds ${file}, the face ${face}\n")
        elseif(NOT depends MATCHES "(^|, )${owner}( |,|$)")
            string(APPEND problems "the package does not depend on ${owner}, which holds the "
                                   "face ${face} (${file}); it depends on: ${depends}\n")
        endif()
    endforeach()
endif()

# The program shows its window through a Qt platform plugin that nothing links: the X11 one and
# the Wayland one each come from a package the program depends on.
foreach(plugin IN ITEMS libqxcb.so libqwayland-generic.so)
    execute_process(COMMAND dpkg-query --search "*/qt6/plugins/platforms/${plugin}"
                    OUTPUT_VARIABLE owner RESULT_VARIABLE result)
    string(REGEX REPLACE ":.*$" "" owner "${owner}")
    if(NOT result EQUAL 0 OR owner STREQUAL "")
        string(APPEND problems "no package holds the platform plugin ${plugin} here (scripts/setup "
                               "installs it), so its package cannot be checked\n")
    elseif(NOT depends MATCHES "(^|, )${owner}( |,|$)")
        string(APPEND problems "the package does not depend on ${owner}, which holds the platform "
                               "plugin ${plugin}; it depends on: ${depends}\n")
    endif()
endforeach()

# The KEM button opens the manual with xdg-open.
if(NOT recommends MATCHES "(^|, )xdg-utils( |,|$)")
    string(APPEND problems "the package does not recommend xdg-utils (Recommends: ${recommends})\n")
endif()

# --fail-on makes lintian's exit status say whether any error or warning was found.
execute_process(COMMAND "${LINTIAN}" --info --display-info --pedantic --tag-display-limit 0
                        --fail-on error,warning "${debs}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian ${debs}:\n${out}")
if(NOT result EQUAL 0)
    string(APPEND problems "lintian reports errors or warnings (${result}):\n${out}${err}\n")
endif()

if(NOT problems STREQUAL "")
    message(FATAL_ERROR "${problems}")
endif()
message(STATUS "the package and its Release program pass")
