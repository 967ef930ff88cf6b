#pragma once
// One variable of the process environment as UTF-8. Windows keeps the environment in
// UTF-16; its narrow copy is in the ANSI code page, which cannot hold every name.

#include <optional>
#include <string>

namespace platform {

// The value, or none when the variable is not set.
std::optional<std::string> env_var(const char* name);

}  // namespace platform
