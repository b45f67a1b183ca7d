# Which folder's headers each folder of the program may include. The window
# program stands on the window (app → main), and the window and the command
# line side by side on the libraries, never the command line on the window:
#   protocol   the service's protocol: no network, no Qt Network, nothing of ours but codepages/
#   routing    where requests go; knows nothing of the exchange
#   exchange   the client and its module, on routing/ and protocol/
# settings/ and codepages/ lie beneath them; none of these knows a widget.
# bench/ and tools/ may use what they like (tools/ only the libraries), but
# nothing of the program includes them. Run as
#   cmake -DROOT=<source tree> -P arrows.cmake
# and fails naming every include that points the wrong way.
cmake_minimum_required(VERSION 3.25)
set(libraries protocol routing exchange settings codepages process)
set(allowed_app      app main ${libraries} resources)
set(allowed_main     main ${libraries} resources)
set(allowed_cli      cli ${libraries})
set(allowed_process  process)
set(allowed_protocol protocol codepages)
set(allowed_routing  routing settings codepages)
set(allowed_exchange exchange routing protocol settings codepages)
set(allowed_settings settings codepages)
set(allowed_codepages codepages)
set(allowed_proxylookup proxylookup routing settings codepages)
set(allowed_tools    tools ${libraries})
set(allowed_bench    bench tools app main cli proxylookup ${libraries} resources)
set(folders app main cli process protocol routing exchange settings codepages proxylookup tools bench)
# The folders that know no widget.
set(no_widgets protocol routing exchange settings codepages process proxylookup)

# Every header of ours, by name, with its folder.
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE headers ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.h.in)
    foreach(header IN LISTS headers)
        cmake_path(GET header FILENAME header)
        string(REGEX REPLACE "\\.in$" "" header "${header}")
        set(home_${header} ${folder})
    endforeach()
endforeach()

set(wrong "")
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" name "${line}")
            if(DEFINED home_${name})
                set(home "${home_${name}}")
                if(NOT home IN_LIST allowed_${folder})
                    string(APPEND wrong "  ${source} includes ${home_${name}}/${name}\n")
                endif()
            elseif(folder IN_LIST no_widgets AND name MATCHES "^(QtWidgets|QtGui)?/?Q(Widget|Application|MainWindow|Dialog|MessageBox|Label|Pixmap|Image|Font|Painter|GuiApplication|Screen|Icon)")
                string(APPEND wrong "  ${source} includes the widget header ${name}\n")
            elseif(folder STREQUAL "protocol" AND name MATCHES "^(QtNetwork/|Q(Network|Tcp|Udp|Ssl|HostAddress|HostInfo|Dns|Http|AbstractSocket|LocalSocket|LocalServer|Authenticator))")
                string(APPEND wrong "  ${source} includes the Qt Network header ${name}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

# The protocol's library links no network either.
file(READ ${ROOT}/protocol/CMakeLists.txt protocol_build)
string(REGEX REPLACE "#[^\n]*" "" protocol_build "${protocol_build}")
if(protocol_build MATCHES "Qt6?::Network|CURL::")
    string(APPEND wrong "  protocol/CMakeLists.txt links ${CMAKE_MATCH_0}\n")
endif()

string(REPLACE "${ROOT}/" "" wrong "${wrong}")
if(wrong)
    message(FATAL_ERROR "Includes against the house's arrows:\n${wrong}")
endif()
