# Cross build for Linux on arm64 with Debian's cross toolchain
# (crossbuild-essential-arm64). Libraries and headers come from Debian's arm64
# packages (multiarch: /usr/lib/aarch64-linux-gnu, /usr/include) and from the
# folder that CMAKE_PREFIX_PATH or QV_CURL_PREFIX names; programs built here
# run under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
