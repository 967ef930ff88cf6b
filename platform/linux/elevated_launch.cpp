// The elevation prompt has no counterpart here: the program is started directly with
// posix_spawn, its parameters split as Windows would split them.
#include "platform/elevated_launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {
namespace {

class SpawnedChild final : public ChildProcess {
 public:
  explicit SpawnedChild(pid_t pid) : pid_(pid) {}
  ~SpawnedChild() override {
    std::lock_guard lock(mu_);
    if (exit_) return;
    // Closing the handle leaves the process running; someone must still collect its end
    // so that it does not linger as a zombie.
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  std::optional<ChildExit> try_wait() override { return reap(WNOHANG); }
  ChildExit wait() override { return *reap(0); }

 private:
  std::optional<ChildExit> reap(int flags) {
    std::lock_guard lock(mu_);
    if (exit_) return exit_;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, flags);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return std::nullopt;
    if (got < 0) {
      exit_ = ChildExit{std::nullopt};  // its end cannot be read
    } else if (WIFEXITED(status)) {
      exit_ = ChildExit{WEXITSTATUS(status)};
    } else if (WIFSIGNALED(status)) {
      exit_ = ChildExit{128 + WTERMSIG(status)};
    } else {
      exit_ = ChildExit{std::nullopt};
    }
    return exit_;
  }

  pid_t pid_;
  std::mutex mu_;
  std::optional<ChildExit> exit_;
};

class SpawnLauncher final : public ElevatedLauncher {
 public:
  std::expected<std::unique_ptr<ChildProcess>, LaunchError> launch(const std::filesystem::path& executable,
                                                                   const std::string& parameters) override {
    std::vector<std::string> args = split_command_line(parameters);
    std::string exe = executable.string();
    std::vector<char*> argv;
    argv.push_back(exe.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return std::unexpected(LaunchError{false, tw::Error::from_os(rc).context("start " + exe)});
    return std::make_unique<SpawnedChild>(pid);
  }
};

}  // namespace

ElevatedLauncher& system_elevated_launcher() {
  static SpawnLauncher launcher;
  return launcher;
}

std::expected<std::filesystem::path, tw::Error> running_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(tw::Error::from_os(ec.value()));
  return exe;
}

}  // namespace platform
