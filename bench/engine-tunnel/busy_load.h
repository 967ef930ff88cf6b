#pragma once
// A busy machine for the benchmark: one spinning process per core at normal priority.
// The spinners are the benchmark's own children; they go when the load is dropped, and
// with the benchmark itself however it ends (the kernel kills them when it dies).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace tunnel_bench {

class BusyLoad {
 public:
  explicit BusyLoad(unsigned processes = std::thread::hardware_concurrency()) {
    const pid_t parent = ::getpid();
    for (unsigned i = 0; i < processes; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) spin(parent);
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;
  std::size_t size() const { return children_.size(); }

 private:
  // In the child of a threaded process: only async-signal-safe calls.
  [[noreturn]] static void spin(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);  // the benchmark died before the line above
    volatile unsigned long n = 0;
    while (true) n = n + 1;
  }

  std::vector<pid_t> children_;
};

}  // namespace tunnel_bench
