#include "tw_api/client/environment.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tw_api::client {

void drop_key_log_variable() {
#if defined(_WIN32)
  // The C runtime keeps a copy of its own beside the system's block; both go.
  ::_putenv_s("SSLKEYLOGFILE", "");
  ::SetEnvironmentVariableW(L"SSLKEYLOGFILE", nullptr);
#else
  ::unsetenv("SSLKEYLOGFILE");
#endif
}

}  // namespace tw_api::client
