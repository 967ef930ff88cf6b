// Runs the privileged process's allocator set-up and reports what it ended with: its pid,
// GLIBC_TUNABLES, and whether freed small blocks still go to the per-thread cache; then it
// stays until its input ends, so that its name can be seen from outside.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/allocator_tuning.h"

int main(int, char** argv) {
  platform::tune_allocator_for_bursts(argv);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const char* cache = "unknown";  // the sanitizer's allocator replaces glibc's
#else
  // Without the cache a freed 40-byte block goes to a fast bin, which mallinfo2 counts.
  // Through volatile pointers, so that the compiler keeps the allocations.
  void* volatile freed = std::malloc(40);
  void* volatile guard = std::malloc(40);
  const std::size_t before = ::mallinfo2().fsmblks;
  std::free(freed);
  const char* cache = ::mallinfo2().fsmblks > before ? "off" : "on";
  std::free(guard);
#endif
  std::printf("pid=%d\ntunables=%s\ncache=%s\n", static_cast<int>(::getpid()), tunables ? tunables : "", cache);
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
