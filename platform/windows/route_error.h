#pragma once
// The route table's Win32 errors as errors: the system's text, with the error number of
// the Linux table where callers match one (EEXIST, ESRCH, ENODEV, ENETUNREACH).
#include <winsock2.h>
#include <windows.h>

#include "tw/result.h"

namespace platform::winnet {

tw::Error route_error(DWORD code);

}  // namespace platform::winnet
