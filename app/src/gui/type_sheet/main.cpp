// Shows the type specimen in a window, or renders it off-screen to a PNG:
//   tarnwell-gui-specimen [--theme dark|light] [--screenshot out.png] [--scale 2]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scene.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/runtime/png.h"
#include "tarnwell/gui/runtime/window.h"
#include "tarnwell/gui/theme.h"

using namespace tarnwell::gui;

int main(int argc, char** argv) {
  std::string screenshot;
  float scale = 1.0f;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--theme") && has_value) {
      DARK_THEME = std::strcmp(argv[++i], "dark") == 0;
    } else if (!std::strcmp(argv[i], "--screenshot") && has_value) {
      screenshot = argv[++i];
    } else if (!std::strcmp(argv[i], "--scale") && has_value) {
      scale = std::strtof(argv[++i], nullptr);
      if (!(scale >= 0.5f && scale <= 4.0f)) scale = 1.0f;
    } else {
      std::fprintf(stderr, "usage: %s [--theme dark|light] [--screenshot out.png] [--scale n]\n", argv[0]);
      return 1;
    }
  }

  if (screenshot.empty() && runtime::display_available()) {
    runtime::WindowOptions opts;
    opts.title = "Tarnwell type specimen";
    opts.width = static_cast<int>(specimen::width);
    opts.height = static_cast<int>(specimen::height);
    auto st = runtime::run_window(
        opts, [](Context& ctx) { install_theme(ctx); },
        [](Context& ctx) { specimen::draw(ctx, palette()); });
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().report().c_str());
      return 1;
    }
    return 0;
  }
  if (screenshot.empty()) {
    std::fprintf(stderr, "no display here; render off-screen with --screenshot out.png\n");
    return 1;
  }

  auto runner = runtime::OffscreenRunner::create({specimen::width, specimen::height}, scale);
  if (!runner) {
    std::fprintf(stderr, "%s\n", runner.error().report().c_str());
    return 1;
  }
  auto& r = **runner;
  install_theme(r.ctx());
  r.frame([](Context& ctx) { specimen::draw(ctx, palette()); });
  auto img = r.capture();
  runtime::unpremultiply(img.rgba);
  if (auto st = runtime::write_png(screenshot, img); !st) {
    std::fprintf(stderr, "screenshot save failed: %s\n", st.error().report().c_str());
    return 1;
  }
  std::printf("saved %s\n", screenshot.c_str());
  return 0;
}
