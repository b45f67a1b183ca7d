# What `cmake --install` lays out. Only the two programs, their exchange
# module, their proxy-lookup helper and, for Linux desktops, the menu entry
# and its icon: tests, tools and the static libraries have no install rules.
#
# The component "program" is the program folder: every file the programs
# load from beside themselves, and nothing else. scripts/run's demo, the
# Debian package and the Windows folder (scripts/windows) are all laid out
# from it, so a new module or plugin cannot be missing from one of them.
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

install(TARGETS OrnikaTracking ornika-track RUNTIME DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}" COMPONENT program)
# qt_standard_project_setup points the run path at ../lib beside bin/; the
# programs link only the system's libraries and need none.
set_target_properties(OrnikaTracking ornika-track PROPERTIES INSTALL_RPATH "")
# The exchange module goes beside the programs, which load it from their own
# folder (libornika-exchange.dll from MinGW, ornika-exchange.dll from MSVC); it is no library for others, so
# neither its import library nor a public library folder.
install(TARGETS ornika-exchange
    RUNTIME DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}" COMPONENT program
    LIBRARY DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}" COMPONENT program
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" EXCLUDE_FROM_ALL)
# The desktop's proxy lookup, which the programs start from their own folder
# (Linux: libproxy and the proxy scripts it runs stay out of the programs).
if(TARGET ornika-proxy-lookup)
    install(TARGETS ornika-proxy-lookup RUNTIME DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}" COMPONENT program)
endif()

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
    # A cross-built qtbase has no translations; the build host's Qt has the same file.
    find_file(ORNIKA_QTBASE_RU qtbase_ru.qm NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
              PATHS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}" "${QT_HOST_PATH}/share/qt6/translations")
    if(ORNIKA_QTBASE_RU)
        install(FILES "${ORNIKA_QTBASE_RU}" DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}/translations" COMPONENT program)
    endif()
    # The MSVC runtime beside the programs, so no redistributable is needed.
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}")
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_COMPONENT program)
    include(InstallRequiredSystemLibraries)
endif()

# A MinGW build has no windeployqt: the folder gets the DLLs and plugins the
# programs load from here (scripts/windows' import check finds any other).
if(MINGW)
    option(ORNIKA_INSTALL_RUNTIME "Install the Qt, libcurl, libxlsxwriter and MinGW DLLs beside the programs" ON)
endif()
if(MINGW AND ORNIKA_INSTALL_RUNTIME)
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network CURL::libcurl
            RUNTIME DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}" COMPONENT program)
    foreach(plugin QWindowsIntegrationPlugin:platforms QWindowsVistaStylePlugin:styles QSchannelBackendPlugin:tls)
        string(REPLACE ":" ";" plugin "${plugin}")
        list(GET plugin 0 target)
        list(GET plugin 1 folder)
        install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${target}
                LIBRARY DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}/${folder}" COMPONENT program)
    endforeach()
    # libxlsxwriter comes through pkg-config, which names no DLL.
    find_package(PkgConfig REQUIRED)
    pkg_get_variable(_ornika_xlsx_prefix xlsxwriter prefix)
    find_file(ORNIKA_XLSXWRITER_DLL libxlsxwriter.dll NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
              PATHS "${_ornika_xlsx_prefix}/bin" REQUIRED)
    if(NOT ORNIKA_QTBASE_RU)
        message(FATAL_ERROR "qtbase_ru.qm not found (qt6-translations-l10n on the build host)")
    endif()
    install(FILES "${ORNIKA_XLSXWRITER_DLL}" DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}" COMPONENT program)
    # GCC's unwinder: SEH tables on x64, DWARF-2 ones on x86.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(_ornika_libgcc libgcc_s_seh-1.dll)
    else()
        set(_ornika_libgcc libgcc_s_dw2-1.dll)
    endif()
    foreach(dll libstdc++-6.dll ${_ornika_libgcc} libwinpthread-1.dll)
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                        OUTPUT_VARIABLE _ornika_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${_ornika_dll}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know ${dll}")
        endif()
        install(FILES "${_ornika_dll}" DESTINATION "${ORNIKA_INSTALL_PROGRAMDIR}" COMPONENT program)
    endforeach()
endif()
