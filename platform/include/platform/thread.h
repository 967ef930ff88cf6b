#pragma once
// Names of threads, as the system records them.

#include <string>
#include <string_view>

namespace platform {

// Gives the calling thread a name (at most 15 bytes are kept on Linux).
void set_current_thread_name(std::string_view name);
// The name given to the calling thread, or empty when it has none.
std::string current_thread_name();
// True on the process's initial thread.
bool is_main_thread();

}  // namespace platform
