# Instrumentation for a dedicated fuzz build (clang, -DORNIKA_FUZZ=ON).
# Include it before the libraries are added: add_compile_options only reaches
# targets created after it, and libFuzzer needs coverage in the project code.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORNIKA_FUZZ needs clang for libFuzzer: configure with CC=clang CXX=clang++")
endif()

# No recovery: a UBSan report must stop the run so libFuzzer keeps the input.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=all -fno-omit-frame-pointer)
# Every other executable of the build still has to link the sanitizer runtimes.
add_link_options(-fsanitize=address,undefined)
