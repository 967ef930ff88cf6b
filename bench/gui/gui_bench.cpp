// GUI benchmarks:
// - SpecimenFrame: laying out and drawing one full frame of the type specimen off-screen
//   (EGL surfaceless, llvmpipe without a GPU), finished on the GPU; median of the frames.
//   "warm" keeps the laid-out text between frames as the app does, "cold" lays every text
//   out again each frame.
// - FirstFrame: from spawning a fresh process to its first finished frame (EGL start,
//   font loading, ImGui and atlas set-up, the frame itself).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "scene.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/theme.h"

extern char** environ;

namespace {

using namespace tarnwell::gui;
using Clock = std::chrono::steady_clock;

void report_percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["frames"] = static_cast<double>(ms.size());
}

void SpecimenFrame(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  auto r = runtime::OffscreenRunner::create({specimen::width, specimen::height});
  if (!r) {
    state.SkipWithError(r.error().report().c_str());
    return;
  }
  auto& runner = **r;
  install_theme(runner.ctx());
  runner.frame([](Context& ctx) { specimen::draw(ctx, palette()); });  // atlas and fonts warm
  runner.finish();
  std::vector<double> ms;
  double t = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (cold) runner.ctx().clear_layout_cache();
    runner.frame([](Context& ctx) { specimen::draw(ctx, palette()); }, t += 1.0 / 60);
    runner.finish();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1e3);
  }
  report_percentiles(state, ms);
}
BENCHMARK(SpecimenFrame)->ArgName("cold")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The child: one frame, then a byte on stdout.
int first_frame_child() {
  auto r = runtime::OffscreenRunner::create({specimen::width, specimen::height});
  if (!r) return 1;
  install_theme((*r)->ctx());
  (*r)->frame([](Context& ctx) { specimen::draw(ctx, palette()); });
  (*r)->finish();
  return write(1, "F", 1) == 1 ? 0 : 1;
}

void FirstFrame(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    char self[] = "/proc/self/exe";
    char flag[] = "--first-frame-child";
    char* argv[] = {self, flag, nullptr};
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      state.SkipWithError("spawn");
      return;
    }
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    const bool got = poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c == 'F';  // 30 s at most
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    close(fds[0]);
    if (!got) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got) {
      state.SkipWithError("the child drew no frame within 30 s");
      return;
    }
    state.SetIterationTime(elapsed);
    ms.push_back(elapsed * 1e3);
  }
  report_percentiles(state, ms);
}
BENCHMARK(FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--first-frame-child") == 0) return first_frame_child();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
