#include "platform/allocator_tuning.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {

const char* burst_allocator_tunable() { return "glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=1048576"; }

namespace {

// The settings of burst_allocator_tunable() that `have` does not set itself, appended to it.
std::string with_our_settings(std::string_view have) {
  std::string wanted(have);
  std::string_view ours = burst_allocator_tunable();
  while (!ours.empty()) {
    const auto colon = ours.find(':');
    const std::string_view setting = ours.substr(0, colon);
    ours = colon == std::string_view::npos ? std::string_view{} : ours.substr(colon + 1);
    const std::string_view name = setting.substr(0, setting.find('=') + 1);
    if (have.find(name) != std::string_view::npos) continue;
    if (!wanted.empty()) wanted += ':';
    wanted += setting;
  }
  return wanted;
}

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
  const std::string wanted = with_our_settings(have);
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
