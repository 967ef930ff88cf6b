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
# scripts/windows-deps, which also writes how to look them up (tarnwell-deps.cmake: the
# prefix and the toolchain's own folder as the only roots, nothing under the build
# machine's /usr, static OpenSSL and zlib, pkg-config limited to the prefix).
set(TW_MINGW_DEPS /var/cache/tarnwell/mingw-deps CACHE PATH "Prefix of the cross-built dependencies")
if(NOT EXISTS ${TW_MINGW_DEPS}/tarnwell-deps.cmake)
  message(FATAL_ERROR "no cross-built dependencies in ${TW_MINGW_DEPS}: run `make windows-deps`")
endif()
include(${TW_MINGW_DEPS}/tarnwell-deps.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and gtest's discovery) run under wine64 in a prefix of this build tree, all
# on the prefix's one virtual X display: Wine's desktop binds to the display of the program
# that first needs it, and the drawing tests' WGL windows need an X server behind it.
get_filename_component(tw_source_dir ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${tw_source_dir}/scripts/with-xvfb --state ${CMAKE_BINARY_DIR}/wine-display
    ${tw_source_dir}/scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wine)
