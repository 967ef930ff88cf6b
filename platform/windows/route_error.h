#pragma once
// The route table's Win32 errors as errors: the system's text, with the error number of
// the Linux table where callers match one (EEXIST, ESRCH, ENODEV, ENETUNREACH).
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "tw/result.h"

namespace platform::winnet {

tw::Error route_error(DWORD code);

// The answer to deleting a row just listed on interface `if_index`. DeleteIpForwardEntry2
// says "not found" when it cannot find the row's interface: when the interface is no
// longer on the machine, its adapter has gone and the row with it (ENODEV); else the row
// itself went (ESRCH).
tw::Error delete_error(DWORD code, NET_IFINDEX if_index);

}  // namespace platform::winnet
