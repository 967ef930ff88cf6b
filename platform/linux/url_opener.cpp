#include "platform/url_opener.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

XdgUrlOpener::XdgUrlOpener(std::string program, std::chrono::milliseconds wait)
    : program_(std::move(program)), wait_(wait) {}

tw::Status XdgUrlOpener::open(std::string_view url) {
  if (!is_absolute_https(url)) return tw::fail("refuse to open a URL that is not absolute https");
  std::string target(url);
  char* argv[] = {program_.data(), target.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return tw::fail(tw::Error::from_os(spawned).context("start " + program_));

  // Wait a bounded time for the exit code; a browser launcher that stays in the
  // foreground counts as started and is reaped off this thread.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool exited = false;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(wait_.count()));
    } while (ready < 0 && errno == EINTR);
    exited = ready > 0;
    ::close(pidfd);
  }
  if (!exited) {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return tw::fail(tw::Error::last_os_error("wait for " + program_));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return tw::fail(program_ + " exited with " + std::to_string(code));
  }
  return {};
}

UrlOpener& system_url_opener() {
  static XdgUrlOpener opener;
  return opener;
}

}  // namespace platform
