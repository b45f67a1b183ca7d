# What `cmake --install` lays out. Only the two programs, their exchange
# module and, for Linux desktops, the menu entry and its icon: tests, tools
# and the static libraries have no install rules.
#
# The programs read config.ini beside their own executable, so both live in
# one program folder and share one config.ini there. On Linux that folder is
# lib/ornika-tracking with symbolic links in bin/ (Qt resolves the link, so
# config.ini still goes beside the real file); on Windows it is bin/.
include(GNUInstallDirs)

if(WIN32)
    set(ORNIKA_INSTALL_PROGRAMDIR "${CMAKE_INSTALL_BINDIR}" CACHE STRING
        "Folder for the programs and their config.ini, relative to the prefix")
else()
    set(ORNIKA_INSTALL_PROGRAMDIR "lib/ornika-tracking" CACHE STRING
        "Folder for the programs and their config.ini, relative to the prefix")
endif()

install(TARGETS OrnikaTracking ornika-track RUNTIME DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}")
# qt_standard_project_setup points the run path at ../lib beside bin/; the
# programs link only the system's libraries and need none.
set_target_properties(OrnikaTracking ornika-track PROPERTIES INSTALL_RPATH "")
# The exchange module goes beside the programs, which load it from their own
# folder (ornika-exchange.dll on Windows); it is no library for others, so
# neither its import library nor a public library folder.
install(TARGETS ornika-exchange
    RUNTIME DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}"
    LIBRARY DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" EXCLUDE_FROM_ALL)

if(NOT ORNIKA_INSTALL_PROGRAMDIR STREQUAL CMAKE_INSTALL_BINDIR AND NOT WIN32)
    # Relative links, so the tree still works under another --prefix or DESTDIR.
    cmake_path(ABSOLUTE_PATH ORNIKA_INSTALL_PROGRAMDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
               OUTPUT_VARIABLE _ornika_programdir)
    cmake_path(RELATIVE_PATH _ornika_programdir BASE_DIRECTORY "${CMAKE_INSTALL_FULL_BINDIR}"
               OUTPUT_VARIABLE _ornika_link_target)
    set(_ornika_links "${PROJECT_BINARY_DIR}/packaging/bin-links")
    file(MAKE_DIRECTORY "${_ornika_links}")
    foreach(program OrnikaTracking ornika-track)
        file(CREATE_LINK "${_ornika_link_target}/${program}" "${_ornika_links}/${program}" SYMBOLIC)
        install(FILES "${_ornika_links}/${program}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
    endforeach()
endif()

if(UNIX AND NOT APPLE)
    include(${CMAKE_CURRENT_LIST_DIR}/desktop.cmake)
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/ru.brimvex.OrnikaTracking.desktop"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    foreach(size 16 24 32 48 64 128 256)
        install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/app-icon-${size}.png"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
                RENAME ornika-tracking.png)
    endforeach()
    install(FILES "${PROJECT_SOURCE_DIR}/resources/app-icon.svg"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
            RENAME ornika-tracking.svg)
endif()

if(WIN32)
    # windeployqt merges Qt's catalogues into qt_ru.qm, but the programs load
    # qtbase_ru.qm from the translations folder beside them.
    install(FILES "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_ru.qm"
            DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}/translations" OPTIONAL)
    # The MSVC runtime beside the programs, so no redistributable is needed.
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}")
    include(InstallRequiredSystemLibraries)
endif()
