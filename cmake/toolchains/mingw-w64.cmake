# Cross-build for 64-bit Windows with Debian's mingw-w64 toolchain (the posix threads
# variant: std::thread and std::mutex need winpthread). The runtime is linked statically
# so that each .exe runs under Wine or on Windows as it is, with no DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TW_MINGW_TRIPLE}-windres)

# Libraries Debian does not ship for mingw are cross-built into this prefix by
# scripts/windows-deps. The toolchain's own folder holds the C runtime, the Win32 import
# libraries and Debian's mingw zlib. Nothing is looked up under the build machine's /usr:
# its headers and libraries are Linux ones.
set(TW_MINGW_DEPS /var/cache/tarnwell/mingw-deps CACHE PATH "Prefix of the cross-built dependencies")
set(CMAKE_FIND_ROOT_PATH ${TW_MINGW_DEPS} /usr/${TW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config files of the prefix only, with their paths as written.
set(ENV{PKG_CONFIG_LIBDIR} ${TW_MINGW_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The prefix has static libraries only; FindOpenSSL then adds the Win32 libraries they need.
set(OPENSSL_USE_STATIC_LIBS TRUE)


# Test programs (and gtest's discovery) run under wine64 in a prefix of this build tree.
get_filename_component(tw_source_dir ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${tw_source_dir}/scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wine)
