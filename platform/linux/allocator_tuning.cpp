#include "platform/allocator_tuning.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {

const char* burst_allocator_tunable() { return "glibc.malloc.tcache_count=0"; }

namespace {

// The last part of argv[0], cut to what the kernel keeps for a name.
std::string thread_name_for(std::string_view argv0) {
  const auto slash = argv0.rfind('/');
  std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  // The kernel keeps 15 bytes; a letter of several bytes is left out whole.
  if (name.size() > 15) {
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return std::string(name);
}

}  // namespace

void tune_allocator_for_bursts(char** argv) {
  const char* current = std::getenv("GLIBC_TUNABLES");
  const std::string_view have = current ? current : "";
  // A setting of the cache's size that is already there, ours or the administrator's, holds.
  if (have.find("glibc.malloc.tcache_count=") != std::string_view::npos) {
    // Run again through /proc/self/exe, the process is named "exe" in ps, top and the
    // service manager: it takes the name it was started under back.
    if (argv && argv[0] && argv[0][0] != '\0') {
      const std::string name = thread_name_for(argv[0]);
      if (!name.empty()) ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
    }
    return;
  }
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
