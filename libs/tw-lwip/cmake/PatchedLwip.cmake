# Prepares lwIP 2.2.1 for the build: a copy of the sources that scripts/fetch-lwip
# unpacked, with our catch-all input patch applied. The unpacked tree is never
# touched; the copy is redone whenever the patch changes.
#
# Sets TW_LWIP_DIR (the patched copy) and TW_LWIP_CORE_SOURCES.

set(TW_LWIP_UPSTREAM_DIR ${CMAKE_SOURCE_DIR}/build/third_party/lwip)
get_filename_component(TW_LWIP_PATCH ${CMAKE_CURRENT_LIST_DIR}/../patches/catch-all-input.patch ABSOLUTE)
set(TW_LWIP_DIR ${CMAKE_BINARY_DIR}/third_party/lwip)

if(NOT EXISTS ${TW_LWIP_UPSTREAM_DIR}/.complete OR NOT EXISTS ${TW_LWIP_UPSTREAM_DIR}/src/core/tcp_in.c)
  message(FATAL_ERROR
    "lwIP 2.2.1 sources are missing from ${TW_LWIP_UPSTREAM_DIR}: run scripts/setup "
    "(it fetches them with scripts/fetch-lwip)")
endif()

find_program(TW_PATCH_EXECUTABLE patch)
if(NOT TW_PATCH_EXECUTABLE)
  message(FATAL_ERROR "the patch program is missing: run scripts/setup")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${TW_LWIP_PATCH} ${TW_LWIP_UPSTREAM_DIR}/.complete)

file(SHA256 ${TW_LWIP_PATCH} tw_lwip_patch_sha)
file(SHA256 ${TW_LWIP_UPSTREAM_DIR}/src/core/tcp_in.c tw_lwip_upstream_sha)
set(tw_lwip_stamp_text "${tw_lwip_patch_sha} ${tw_lwip_upstream_sha}")
set(tw_lwip_stamp ${TW_LWIP_DIR}/.patched)
set(tw_lwip_old_stamp "")
if(EXISTS ${tw_lwip_stamp})
  file(READ ${tw_lwip_stamp} tw_lwip_old_stamp)
endif()

if(NOT tw_lwip_old_stamp STREQUAL tw_lwip_stamp_text)
  file(REMOVE_RECURSE ${TW_LWIP_DIR})
  file(MAKE_DIRECTORY ${TW_LWIP_DIR}/src)
  file(COPY ${TW_LWIP_UPSTREAM_DIR}/src/core ${TW_LWIP_UPSTREAM_DIR}/src/include
    DESTINATION ${TW_LWIP_DIR}/src)
  execute_process(
    COMMAND ${TW_PATCH_EXECUTABLE} -p1 --forward --batch --no-backup-if-mismatch
      -i ${TW_LWIP_PATCH}
    WORKING_DIRECTORY ${TW_LWIP_DIR}
    RESULT_VARIABLE tw_lwip_patch_rc
    OUTPUT_VARIABLE tw_lwip_patch_out
    ERROR_VARIABLE tw_lwip_patch_out)
  if(NOT tw_lwip_patch_rc EQUAL 0)
    file(REMOVE_RECURSE ${TW_LWIP_DIR})
    message(FATAL_ERROR
      "the catch-all input patch ${TW_LWIP_PATCH} does not apply to the lwIP sources in "
      "${TW_LWIP_UPSTREAM_DIR}:\n${tw_lwip_patch_out}")
  endif()
  file(WRITE ${tw_lwip_stamp} "${tw_lwip_stamp_text}")
  message(STATUS "lwIP: patched copy prepared in ${TW_LWIP_DIR}")
endif()

file(GLOB TW_LWIP_CORE_SOURCES
  ${TW_LWIP_DIR}/src/core/*.c
  ${TW_LWIP_DIR}/src/core/ipv4/*.c
  ${TW_LWIP_DIR}/src/core/ipv6/*.c)
