/*
 * Starts the executable with an environment and argument list built here, polls until it ends or
 * the deadline passes, and folds the outcome into one int.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "run_binary.h"

namespace tarnwell::gui::testing {

namespace fs = std::filesystem;

// Without a display and with private XDG folders. A sanitizer build of it sets Mesa's own
// reports aside, as the rendering tests do.
int run_binary(const std::vector<std::string>& args, const fs::path& data_home) {
  std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home.string(), "XDG_CONFIG_HOME=" + data_home.string(),
                                       "HOME=" + data_home.string(), "PATH=/usr/bin:/bin",
                                       "ASAN_OPTIONS=detect_leaks=0",
                                       std::string("TSAN_OPTIONS=suppressions=") + TW_MESA_TSAN_SUPPRESSIONS};
  // The pointers borrow the text of env_text, so they are taken once that list is complete: a
  // later push_back could move the strings. The null entry marks the end for posix_spawn.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {TARNWELL_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, TARNWELL_BINARY, nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // WNOHANG makes waitpid return 0 while the child runs. After SIGKILL the blocking wait
    // collects the child, so no zombie stays behind.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(20'000);
  }
  // A child ended by a signal has no exit code and reads as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarnwell::gui::testing
