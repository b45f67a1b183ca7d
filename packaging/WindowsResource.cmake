# ornika_add_windows_resource(<target> <file description>)
# Gives a Windows executable its application manifest
# (packaging/windows/program.manifest.in), the application icon and version
# details, from packaging/OrnikaTracking.rc.in. Does nothing elsewhere.
include_guard(GLOBAL)

function(ornika_add_windows_resource target description)
    if(NOT WIN32)
        return()
    endif()
    # VERSIONINFO wants four numbers; parts the project leaves out are 0.
    set(numbers "")
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(number "${PROJECT_VERSION_${part}}")
        if(number STREQUAL "")
            set(number 0)
        endif()
        list(APPEND numbers ${number})
    endforeach()
    list(JOIN numbers "," ORNIKA_RC_VERSION_COMMAS)
    list(JOIN numbers "." ORNIKA_RC_VERSION_DOTS)
    set(ORNIKA_RC_NAME "${target}")
    set(ORNIKA_RC_DESCRIPTION "${description}")
    set(ORNIKA_RC_ICON "${PROJECT_SOURCE_DIR}/resources/app-icon.ico")
    set(ORNIKA_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in" "${ORNIKA_RC_MANIFEST}" @ONLY)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/OrnikaTracking.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
    if(MSVC)
        # The same code page for resource compilers that skip the pragma (llvm-rc).
        set_property(SOURCE "${rc}" APPEND PROPERTY COMPILE_OPTIONS /c65001)
        # The manifest comes from the resource; the linker's own would clash with it.
        target_link_options(${target} PRIVATE /MANIFEST:NO)
    endif()
    # rc.exe does not track the files it includes.
    set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${ORNIKA_RC_ICON}" "${ORNIKA_RC_MANIFEST}")
endfunction()
