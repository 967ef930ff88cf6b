# The network and shell facilities of the Windows tree: their build settings, their tests
# under wine64, the tests that need a real Windows machine (label real-windows), and the
# stand-in wintun.dll the Wine tests load. Included by platform/CMakeLists.txt after
# tw-platform is defined.

# SHA-256 of wintun.dll uses the system's CNG.
target_link_libraries(tw-platform PUBLIC bcrypt)
# The digest of the wintun.dll this build ships with, given by whoever packages it (the
# same setting as the service installer's); without it the adapter's library is refused.
set(TW_WINTUN_SHA256 "" CACHE STRING "SHA-256 (hex) of the wintun.dll installed with the service")
if(TW_WINTUN_SHA256)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/../../windows/tun.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS TW_WINTUN_SHA256="${TW_WINTUN_SHA256}")
endif()

if(NOT TW_BUILD_TESTS)
  return()
endif()

# Same exports as wintun.dll, over in-memory rings; beside the test programs.
add_library(tw-wintun-standin SHARED ${CMAKE_CURRENT_LIST_DIR}/../../testing/windows/wintun_standin.cpp)
set_target_properties(tw-wintun-standin PROPERTIES PREFIX "" OUTPUT_NAME wintun_standin
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_compile_options(tw-wintun-standin PRIVATE ${TW_WARNINGS})
target_link_options(tw-wintun-standin PRIVATE -static)

# The service the service manager tests install and start.
add_executable(tw-test-windows-service ${CMAKE_CURRENT_LIST_DIR}/net/service_program/test_service.cpp)
target_compile_options(tw-test-windows-service PRIVATE ${TW_WARNINGS})
target_link_libraries(tw-test-windows-service PRIVATE tw-platform)

file(GLOB tw_platform_net_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/net/*_test.cpp)
tw_test(NAME tarnwell-platform-windows-net-tests SOURCES ${tw_platform_net_tests} DEPS tw-platform)
if(TARGET tarnwell-platform-windows-net-tests)
  add_dependencies(tarnwell-platform-windows-net-tests tw-wintun-standin tw-test-windows-service)
endif()

file(GLOB tw_platform_net_real_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/net/real/*_test.cpp)
if(tw_platform_net_real_tests)
  tw_test(NAME tarnwell-platform-windows-net-real-tests SOURCES ${tw_platform_net_real_tests} DEPS tw-platform
    LABELS real-windows)
  if(TARGET tarnwell-platform-windows-net-real-tests)
    add_dependencies(tarnwell-platform-windows-net-real-tests tw-wintun-standin tw-test-windows-service)
  endif()
endif()
