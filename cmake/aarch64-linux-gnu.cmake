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

# pkg-config reads the .pc files of the arm64 packages only. The machine's own
# would name its x86-64 libraries, and find modules search the folders that
# pkg-config names first (FindOpenSSL would take /usr/lib/x86_64-linux-gnu).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# What a cross build cannot find out by running a test program. Linux's poll()
# is the same on arm64 as on x86-64, where curl's check finds it fine; without
# the answer curl waits with select() instead, which refuses every descriptor
# from 1024 on (a connector holding many requests has thousands).
set(HAVE_POLL_FINE 1 CACHE BOOL "poll() works (Linux)")
