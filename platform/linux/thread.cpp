#include "platform/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

namespace platform {

void set_current_thread_name(std::string_view name) {
  std::string copy(name.substr(0, 15));
  pthread_setname_np(pthread_self(), copy.c_str());
}

std::string current_thread_name() {
  std::array<char, 64> buffer{};
  if (pthread_getname_np(pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  std::string name(buffer.data());
  // A thread that was never named carries the program's name (cut to 15 bytes).
  const std::string program = std::string(program_invocation_short_name).substr(0, 15);
  return name == program ? std::string() : name;
}

bool is_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace platform
