#include "platform/allocator_tuning.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct ProbeRun {
  pid_t spawned = -1;
  std::string output;
};

// Starts the probe with `environment` as its whole environment; what it printed, within 10 s.
ProbeRun run_probe(const std::vector<std::string>& environment) {
  ProbeRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(TW_ALLOCATOR_PROBE), nullptr};
  const int spawned = ::posix_spawn(&run.spawned, TW_ALLOCATOR_PROBE, &actions, nullptr, argv, env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    run.spawned = -1;
    return run;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[512];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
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
      {nullptr, "glibc.malloc.tcache_count=0", "off"},
      {"glibc.malloc.mmap_threshold=65536", "glibc.malloc.mmap_threshold=65536:glibc.malloc.tcache_count=0", "off"},
      // An administrator's own size of the cache is left as it is.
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
  EXPECT_STREQ(platform::burst_allocator_tunable(), "glibc.malloc.tcache_count=0");
}

}  // namespace
