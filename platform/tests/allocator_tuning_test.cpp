#include "platform/allocator_tuning.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct ProbeRun {
  pid_t spawned = -1;
  std::string output;
  std::string comm;  // /proc/PID/comm while it ran
  std::string ps;    // what ps shows as its command name
};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string command_name_in_ps(pid_t pid) {
  // In a UTF-8 locale, which shows letters beyond ASCII as they are.
  const std::string command = "LC_ALL=C.UTF-8 ps -o comm= -p " + std::to_string(pid);
  FILE* ps = ::popen(command.c_str(), "r");
  if (!ps) return "<no ps>";
  const std::string text = read_all(::fileno(ps));
  ::pclose(ps);
  return trimmed(text);
}

// Starts the probe under `argv0` with `environment` as its whole environment; what it printed
// within 10 s, and its name while it waits for its input to end.
ProbeRun run_probe(const std::vector<std::string>& environment, const std::string& argv0 = TW_ALLOCATOR_PROBE) {
  ProbeRun run;
  int out[2];
  int in[2];
  if (::pipe(out) != 0) return run;
  if (::pipe(in) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  ::posix_spawn_file_actions_addclose(&actions, in[1]);
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(argv0.c_str()), nullptr};
  const int spawned = ::posix_spawn(&run.spawned, TW_ALLOCATOR_PROBE, &actions, nullptr, argv, env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(in[1]);
    run.spawned = -1;
    return run;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[512];
  while (std::chrono::steady_clock::now() < until && run.output.find("cache=") == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  const int comm = ::open(("/proc/" + std::to_string(run.spawned) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (comm >= 0) {
    run.comm = trimmed(read_all(comm));
    ::close(comm);
  }
  run.ps = command_name_in_ps(run.spawned);
  ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(run.spawned, &status, 0);
  return run;
}

std::string field(const std::string& output, const std::string& name) {
  const auto at = output.find(name + "=");
  if (at == std::string::npos) return "<missing>";
  const auto from = at + name.size() + 1;
  return output.substr(from, output.find('\n', from) - from);
}

TEST(AllocatorTuning, TheProcessRunsAgainWithTheCacheOffKeepingItsPidAndOtherSettings) {
  struct Case {
    const char* environment;  // GLIBC_TUNABLES as started, or null
    const char* tunables;     // what the process ends with
    const char* cache;
  };
  const Case cases[] = {
      {nullptr, "glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=1048576", "off"},
      // An administrator's own threshold or size of the cache is left as it is.
      {"glibc.malloc.mmap_threshold=65536", "glibc.malloc.mmap_threshold=65536:glibc.malloc.tcache_count=0", "off"},
      {"glibc.malloc.trim_threshold=0", "glibc.malloc.trim_threshold=0:glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=1048576", "off"},
      {"glibc.malloc.tcache_count=3", "glibc.malloc.tcache_count=3", "on"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
    if (c.environment) environment.push_back(std::string("GLIBC_TUNABLES=") + c.environment);
    const ProbeRun run = run_probe(environment);
    SCOPED_TRACE(c.environment ? c.environment : "(none)");
    ASSERT_GT(run.spawned, 0);
    EXPECT_EQ(field(run.output, "pid"), std::to_string(run.spawned)) << run.output;
    EXPECT_EQ(field(run.output, "tunables"), c.tunables);
    const std::string cache = field(run.output, "cache");
    if (cache != "unknown") {
      EXPECT_EQ(cache, c.cache);
    }
  }
  EXPECT_STREQ(platform::burst_allocator_tunable(), "glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=1048576");
}

// Run again through /proc/self/exe, the process would show as "exe": it takes the last part
// of its argv[0] back, as far as the kernel keeps it (15 bytes, whole letters).
TEST(AllocatorTuning, TheProcessRunAgainShowsTheNameItWasStartedUnder) {
  struct Case {
    std::string argv0;
    std::string name;
  };
  const Case cases[] = {
      {TW_ALLOCATOR_PROBE, "tw-allocator-pr"},
      {"/opt/tarnwell/tarnwell", "tarnwell"},
      {"tärnwell", "tärnwell"},
      {"/opt/Tärnwell/Tärnwell-служба", "Tärnwell-сл"},  // 15 bytes would split "у"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    const ProbeRun run = run_probe({"PATH=/usr/bin:/bin"}, c.argv0);
    ASSERT_GT(run.spawned, 0);
    EXPECT_EQ(field(run.output, "tunables"), platform::burst_allocator_tunable()) << run.output;
    EXPECT_EQ(run.comm, c.name);
    EXPECT_EQ(run.ps, c.name);
  }
}

}  // namespace
