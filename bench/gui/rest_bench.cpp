// The window at rest: the real window (SDL2, OpenGL on the display given by DISPLAY, an Xvfb
// in the quick run) in each state for a while, with the frames it drew and the CPU time the
// process spent (Mesa's renderer threads included). Nothing moves the pointer or types.
//
// Usage: tarnwell-gui-rest-bench [SECONDS]   (10 unless given; bench/run-all gives 2)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fixtures/mock_data.h"
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runner.h"
#include "tarnwell/gui/runtime/window.h"

namespace {

using namespace tarnwell;
using namespace tarnwell::gui;
using Clock = std::chrono::steady_clock;

struct State {
  const char* name;
  bool signed_in;
  const char* screen;
  bool connected;
  bool hidden;
  const char* target;  // frames per second at most, as the product promises; empty: none
  double target_fps;
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Figures {
  unsigned frames = 0;
  double seconds = 0, cpu = 0;
};

std::optional<Figures> measure(const State& state, double seconds) {
  std::shared_ptr<runner::WindowLink> link;
  std::unique_ptr<App> app;
  Context* context = nullptr;
  std::atomic<bool> stop{false};
  std::thread timer;
  std::atomic<unsigned> drawn{0};
  Figures f;
  Clock::time_point t0;
  double cpu0 = 0;

  runtime::WindowOptions w;
  w.title = "Tarnwell";
  w.frameless = true;
  w.width = 1120;
  w.height = 760;
  auto finish_if_asked = [&] {
    if (stop && context) context->send(ViewportCommand::Close);
  };
  w.while_hidden = [&] {
    if (app) app->logic();
    finish_if_asked();
  };
  w.on_frame = [&] {
    if (++drawn == 1) {
      // Measured from the first frame on: the start-up is another benchmark's.
      t0 = Clock::now();
      cpu0 = cpu_seconds();
      timer = std::thread([&, seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        f.frames = drawn - 1;
        f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        f.cpu = cpu_seconds() - cpu0;
        stop = true;
        context->request_repaint();
      });
    }
  };
  w.before_close = [&] {
    if (link) link->detach();
    app.reset();
  };
  auto done = runtime::run_window(
      w,
      [&](Context& ctx) {
        context = &ctx;
        runner::install_visuals(ctx);
        link = std::make_shared<runner::WindowLink>(ctx);
        AppServices s = runner::process_services(link);
        store::Config config;
        if (state.signed_in) {
          config.token = "bench";
          config.email = "anna@example.com";
        }
        config.device_id = "11111111-2222-4333-8444-555555555555";
        s.load_config = [config] { return config; };
        s.save_config = [](const store::Config&) {};
        s.ensure_device_id = nullptr;
        s.set_use_service = nullptr;
        s.start_backend = [](BackendStart) { return std::unique_ptr<BackendPort>{}; };
        s.tray = nullptr;
        s.exit_process = [](int) {};
        app = create_app(std::move(s), std::nullopt, i18n::Lang::En, ChromeStyle::Windows);
        fixtures::mock_data(*app, state.screen, state.connected);
        if (!state.signed_in) app->config.token.reset();
      },
      [&](Context& ctx) {
        if (!app) return;
        app->logic();
        Region region(ctx, Rect{{0, 0}, ctx.screen_size()}, ctx.content_layer());
        app->ui(region);
        if (state.hidden && drawn == 0) ctx.send(ViewportCommand::Hide);
        finish_if_asked();
      });
  if (timer.joinable()) timer.join();
  if (!done) {
    std::fprintf(stderr, "rest: %s: %s\n", state.name, done.error().report().c_str());
    return std::nullopt;
  }
  if (!stop) return std::nullopt;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
    return 2;
  }
  const State states[] = {
      {"signed out", false, "login", false, false, "", 0},
      {"disconnected Home", true, "home", false, false, "", 0},
      {"connected Home", true, "home", true, false, "<= 30/s", 30},
      {"connected Settings", true, "settings", true, false, "<= 2/s", 2},
      {"connected, hidden", true, "home", true, true, "0", 0},
  };
  std::printf("The window at rest, %.0f s per state (frames drawn after the first, CPU of the process)\n", seconds);
  int failed = 0;
  for (const State& s : states) {
    const auto f = measure(s, seconds);
    if (!f) {
      std::printf("  %-20s FAILED: the window did not run\n", s.name);
      ++failed;
      continue;
    }
    const double fps = f->seconds > 0 ? f->frames / f->seconds : 0;
    std::printf("  %-20s frames %5u  %6.2f/s  CPU %6.2f s (%5.1f %% of a core)  target %s\n", s.name, f->frames, fps,
                f->cpu, f->seconds > 0 ? 100 * f->cpu / f->seconds : 0.0, *s.target ? s.target : "none");
    std::fflush(stdout);
  }
  return failed ? 1 : 0;
}
