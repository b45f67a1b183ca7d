# What settings/, protocol/, routing/ and exchange/ build on besides Qt;
# included by the top-level project and by the standalone fuzz build.
find_package(nlohmann_json 3.10 REQUIRED)
# 7.87.0: CURL_WRITEFUNC_ERROR, the newest symbol we use (curl's symbols-in-versions).
find_package(CURL 7.87 REQUIRED)
find_package(Threads REQUIRED)
# On Linux the desktop's proxy settings and proxy scripts come from libproxy.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
endif()
