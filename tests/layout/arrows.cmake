# Which folder's headers each folder of the program may include: the
# window and the command line stand side by side on tracking/, settings/
# and process/; tracking/ and settings/ know no widget and share
# codepages/. Run as
#   cmake -DROOT=<source tree> -P arrows.cmake
# and fails naming every include that points the wrong way.
cmake_minimum_required(VERSION 3.25)
set(allowed_app      app main tracking settings process resources)
set(allowed_main     main tracking settings process resources)
set(allowed_cli      cli tracking settings process)
set(allowed_process  process)
set(allowed_tracking tracking settings codepages)
set(allowed_settings settings codepages)
set(allowed_codepages codepages)
set(allowed_proxylookup proxylookup tracking settings codepages)
set(folders app main cli process tracking settings codepages proxylookup)

# Every header of ours, by name, with its folder.
foreach(folder IN LISTS folders)
    file(GLOB headers RELATIVE ${ROOT}/${folder} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.h.in)
    foreach(header IN LISTS headers)
        string(REGEX REPLACE "\\.in$" "" header "${header}")
        set(home_${header} ${folder})
    endforeach()
endforeach()

set(wrong "")
foreach(folder IN LISTS folders)
    file(GLOB sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" name "${line}")
            if(DEFINED home_${name})
                set(home "${home_${name}}")
                if(NOT home IN_LIST allowed_${folder})
                    string(APPEND wrong "  ${source} includes ${home_${name}}/${name}\n")
                endif()
            elseif(folder MATCHES "^(tracking|settings|process|codepages)$" AND name MATCHES "^(QtWidgets|QtGui)?/?Q(Widget|Application|MainWindow|Dialog|MessageBox|Label|Pixmap|Image|Font|Painter|GuiApplication|Screen|Icon)")
                string(APPEND wrong "  ${source} includes the widget header ${name}\n")
            endif()
        endforeach()
    endforeach()
endforeach()
string(REPLACE "${ROOT}/" "" wrong "${wrong}")
if(wrong)
    message(FATAL_ERROR "Includes against the house's arrows:\n${wrong}")
endif()
