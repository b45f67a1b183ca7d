# What a Linux distribution expects beside the programs: the settings file
# under /etc, manual pages, the licence and changelog, AppStream metadata.
# Included from install.cmake on Linux.
include_guard(GLOBAL)

set(ORNIKA_PACKAGE_MAINTAINER "BRIMVEX Soft <packages@brimvex.ru>" CACHE STRING
    "Maintainer of the Debian package: a name and an address")
set(ORNIKA_HOMEPAGE "https://www.brimvex.ru/ornika-tracking" CACHE STRING
    "Home page of the program; the AppStream screenshot is window.png under it")
find_program(ORNIKA_GZIP gzip REQUIRED)

set(_ornika_generated "${PROJECT_BINARY_DIR}/packaging")
set(_ornika_docdir "${CMAKE_INSTALL_DATADIR}/doc/ornika-tracking")

# Debian wants documentation compressed with maximum compression and no
# timestamp in the header (gzip -9n), so that rebuilds are byte-identical.
function(_ornika_gzip source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${ORNIKA_GZIP}" -9n -c "${source}" > "${output}"
        DEPENDS "${source}" VERBATIM)
endfunction()

# The settings file an administrator edits lives in /etc, and the programs
# keep reading config.ini beside their executable: the package ships that
# one as a link. A missing /etc file leaves the link dangling, which the
# reader takes as no file at all.
set(_ornika_etc "${CMAKE_INSTALL_FULL_SYSCONFDIR}/ornika-tracking")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/config.ini" DESTINATION "${_ornika_etc}")
file(MAKE_DIRECTORY "${_ornika_generated}/config-link")
file(CREATE_LINK "${_ornika_etc}/config.ini" "${_ornika_generated}/config-link/config.ini" SYMBOLIC)
install(FILES "${_ornika_generated}/config-link/config.ini" DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}")
# For CPack: dpkg keeps an edited conffile on upgrade, asks before replacing
# it, and removes it on purge.
file(WRITE "${_ornika_generated}/conffiles" "${_ornika_etc}/config.ini\n")

configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in" "${_ornika_generated}/copyright" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" "${_ornika_generated}/changelog" @ONLY)
_ornika_gzip("${_ornika_generated}/changelog" "${_ornika_generated}/changelog.gz")
install(FILES "${_ornika_generated}/copyright" "${_ornika_generated}/changelog.gz" DESTINATION "${_ornika_docdir}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME ornika-tracking)

configure_file("${PROJECT_SOURCE_DIR}/packaging/ru.brimvex.OrnikaTracking.metainfo.xml.in"
               "${_ornika_generated}/ru.brimvex.OrnikaTracking.metainfo.xml" @ONLY)
install(FILES "${_ornika_generated}/ru.brimvex.OrnikaTracking.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Manual pages from scdoc sources: plain text a maintainer can read and
# edit, and a small, stable tool whose only job is man pages, where roff by
# hand is easy to get subtly wrong and pandoc is a very large build tool.
find_program(ORNIKA_SCDOC scdoc REQUIRED)
set(_ornika_pages "")
foreach(page ornika-track.1 OrnikaTracking.1)
    set(source "${_ornika_generated}/man/${page}.scd")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/man/${page}.scd" "${source}" @ONLY)
    add_custom_command(OUTPUT "${_ornika_generated}/man/${page}"
        COMMAND "${ORNIKA_SCDOC}" < "${source}" > "${_ornika_generated}/man/${page}"
        DEPENDS "${source}" VERBATIM)
    _ornika_gzip("${_ornika_generated}/man/${page}" "${_ornika_generated}/man/${page}.gz")
    list(APPEND _ornika_pages "${_ornika_generated}/man/${page}.gz")
endforeach()
add_custom_target(ornika-package-files ALL DEPENDS ${_ornika_pages} "${_ornika_generated}/changelog.gz")
install(FILES ${_ornika_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
