// The frames of the process's app: a desktop window, or the off-screen target for
// screenshots on a machine without a display.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "tarnwell/gui/frame.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runner.h"
#include "tarnwell/gui/runtime/window.h"

namespace tarnwell::gui::runner {

namespace {

void app_frame(App& app, Context& ctx) {
  app.logic();
  Region region(ctx, Rect{{0, 0}, ctx.screen_size()}, ctx.content_layer());
  app.ui(region);
}

struct Created {
  std::shared_ptr<WindowLink> link;
  std::unique_ptr<App> app;
};

Created create(Context& ctx, const RunOptions& options) {
  install_visuals(ctx);
  Created c;
  c.link = std::make_shared<WindowLink>(ctx);
  AppServices services = process_services(c.link);
  if (options.screenshot && !options.screenshot->live) {
    // The fixtures' screenshot is the same image on every run: the animations and the app's
    // clock (uptime, toast fades) follow the frame count, 1/60 s per frame from 0. With
    // --live the real clock stays.
    ctx.use_fixed_frame_time(1.0 / 60.0);
    // Nor does it depend on where the pointer rests on the display it is drawn on.
    ctx.shut_out_input();
    services.now = [&ctx] {
      return AppClock::time_point{} +
             std::chrono::duration_cast<AppClock::duration>(std::chrono::duration<double>(ctx.time()));
    };
  }
  c.app = create_app(std::move(services), options.screenshot, options.language, options.chrome);
  return c;
}

// The exit hook runs while the window's context still exists; the backend's repaints go
// nowhere from then on.
void finish(Created& c) {
  if (c.app) c.app->on_exit();
  if (c.link) c.link->detach();
  c.app.reset();
}

tw::Status run_offscreen(const RunOptions& options) {
  const ImVec2 size(options.screenshot->width, options.screenshot->height);
  auto runner = runtime::OffscreenRunner::create(size);
  if (!runner) return tw::fail(runner.error().context("render the screenshot off-screen"));
  Created c = create((*runner)->ctx(), options);
  drive_offscreen(**runner, *c.app);
  finish(c);
  return {};
}

}  // namespace

void drive_offscreen(runtime::OffscreenRunner& runner, App& app, std::uint64_t max_frames) {
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; !runner.closed() && (max_frames == 0 || n < max_frames); ++n) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runner.frame([&](Context& ctx) { app_frame(app, ctx); }, t);
    (void)runner.take_applied_commands();
    // Without a window system nothing else wakes the loop: wait for the asked-for frame,
    // but never long, so repaints from other threads are seen soon.
    const double delay = runner.ctx().take_repaint_delay();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(delay, 0.05)));
  }
}

tw::Status run(const RunOptions& options) {
  const bool screenshot = options.screenshot.has_value();
  if (!runtime::display_available()) {
    if (screenshot) return run_offscreen(options);
    // SDL would fall back on drivers that draw on no desktop (the console's framebuffer).
    return tw::fail("no display: DISPLAY and WAYLAND_DISPLAY are unset");
  }

  runtime::WindowOptions w;
  w.title = "Tarnwell";
  w.app_id = "tarnwell";
  w.frameless = true;
  w.corner_radius = frame::corner_radius(options.chrome, false);
  w.min_width = min_window_width;
  w.min_height = min_window_height;
  if (screenshot) {
    w.width = static_cast<int>(std::lround(options.screenshot->width));
    w.height = static_cast<int>(std::lround(options.screenshot->height));
    w.resizable = false;
    w.centered = false;
  } else {
    // A saved size larger than this desktop's (another monitor, another resolution) is
    // made to fit it.
    w.width = static_cast<int>(std::lround(options.width));
    w.height = static_cast<int>(std::lround(options.height));
    w.fit_work_area = true;
  }
  Created c;
  w.before_close = [&c] { finish(c); };
  // Hidden or minimised: the backend's events and the tray are still taken in.
  w.while_hidden = [&c] {
    if (c.app) c.app->logic();
  };
  // SIGINT and SIGTERM end the program as the tray's quit does: disconnected first.
  w.on_quit = [&c] {
    if (c.app) c.app->tray_quit();
  };
  return runtime::run_window(
      w, [&](Context& ctx) { c = create(ctx, options); },
      [&](Context& ctx) {
        if (c.app) app_frame(*c.app, ctx);
      });
}

}  // namespace tarnwell::gui::runner
