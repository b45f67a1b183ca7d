# Cross-compiling for 32-bit Windows (x86) with Debian's MinGW-w64 (the posix
# thread model: std::thread and std::mutex need it). scripts/windows uses it
# for Qt, libcurl and the project; CMAKE_FIND_ROOT_PATH names the folder with
# the Windows builds of the libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(ORNIKA_MINGW_TRIPLET i686-w64-mingw32)

set(CMAKE_C_COMPILER ${ORNIKA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORNIKA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORNIKA_MINGW_TRIPLET}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ORNIKA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
