#pragma once
// The system's own texts that the tests expect in error reports.

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

#include "tw/error.h"

namespace tw_net_test {

// Creating a file where a folder stands: EISDIR on Linux, ERROR_FILE_EXISTS on Windows.
inline std::string folder_in_the_way() {
#if defined(_WIN32)
  return tw::Error::from_os(ERROR_FILE_EXISTS).report();
#else
  return tw::Error::from_os(EISDIR).report();
#endif
}

}  // namespace tw_net_test
