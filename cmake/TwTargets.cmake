# Shared target helpers: warnings, sanitizer-friendly defaults and test registration.

# -Wmismatched-new-delete is off: g++ 12 reports it on coroutine frames whose promise
# brings its own operator new and sized delete (Asio's awaitable frames), where the pair
# does match.
set(TW_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers -Wno-mismatched-new-delete)

# tw_library(NAME <target> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in <folder>/include.
function(tw_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${ARG_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TW_WARNINGS}>)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# tw_test(NAME <binary> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [SLOW patterns...]
#         [FILTER gtest-filter])
# A GoogleTest binary whose cases are registered one by one with CTest, so that
# every case runs in its own process (lwIP keeps process-wide state) and in parallel.
# Cases matching the SLOW gtest patterns (Suite.Case, * allowed) also carry the label
# `slow`, so that `ctest -L slow` or `-LE slow` picks them. Every test binary links the core's
# test helpers (tw-core-testing); the platform fakes are named in DEPS where used.
function(tw_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT;FILTER" "SOURCES;DEPS;LABELS;SLOW;ENVIRONMENT" ${ARGN})
  if(NOT TW_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE ${TW_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} tw-core-testing GTest::gtest GTest::gmock GTest::gtest_main)
  # A tree can leave out cases that cannot hold there (a gtest filter: a leading - excludes).
  set(filter "")
  if(ARG_FILTER)
    set(filter TEST_FILTER "${ARG_FILTER}")
  endif()
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${ARG_NAME}
    TEST_PREFIX "${ARG_NAME}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}"
    ${filter})
  # The cases are known only when ctest discovers them, so a script run after the
  # discovery sets the labels (a label list cannot pass through the discovery's
  # PROPERTIES); cases matching a SLOW pattern also get `slow`.
  set(slow_regex "^$")
  if(ARG_SLOW)
    set(slow_regex "")
    foreach(pattern ${ARG_SLOW})
      string(REPLACE "." "\\." regex "${pattern}")
      string(REPLACE "*" ".*" regex "${regex}")
      list(APPEND slow_regex "^${ARG_NAME}\\.${regex}$")
    endforeach()
    list(JOIN slow_regex "|" slow_regex)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_labels.cmake)
  file(WRITE ${script}
    "foreach(test IN LISTS ${ARG_NAME}_TESTS)\n"
    "  if(test MATCHES [==[${slow_regex}]==])\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES LABELS [==[${labels};slow]==])\n"
    "  else()\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES LABELS [==[${labels}]==])\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
