#pragma once
// Setting and removing environment variables in tests, on both systems. Windows' C runtime
// cannot hold an empty variable: an empty value removes it there.
#include <cstdlib>

namespace tw::testing {

// `value` nullptr removes the variable.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) ::setenv(name, value, 1);
  else ::unsetenv(name);
#endif
}

inline void unset_env(const char* name) { set_env(name, nullptr); }

}  // namespace tw::testing
