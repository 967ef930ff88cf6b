#include "platform/allocator_tuning.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {

const char* burst_allocator_tunable() { return "glibc.malloc.tcache_count=0"; }

void tune_allocator_for_bursts(char** argv) {
  const char* current = std::getenv("GLIBC_TUNABLES");
  const std::string_view have = current ? current : "";
  // A setting of the cache's size that is already there, ours or the administrator's, holds.
  if (have.find("glibc.malloc.tcache_count=") != std::string_view::npos) return;
  std::string wanted = burst_allocator_tunable();
  if (!have.empty()) wanted = std::string(have) + ":" + wanted;
  if (::setenv("GLIBC_TUNABLES", wanted.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not re-executed: the process goes on as it was started.
  if (current) {
    ::setenv("GLIBC_TUNABLES", current, 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
}

}  // namespace platform
