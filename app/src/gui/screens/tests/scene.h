#pragma once
// An application drawn off-screen for screen tests: the fake world of the model tests
// (its backend queue records the commands a click queues), the fixture data, the theme
// and icons, and frames with a pointer and typed input.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/mock_data.h"
#include "gui/model/tests/harness.h"
#include "gui/testing/control_map.h"
#include "gui/tests/golden.h"
#include "tarnwell/gui/runner.h"
#include "tarnwell/gui/runtime/held_click.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/icons.h"

namespace tarnwell::gui::testing {

using SceneStep = std::function<void(App&, Region&)>;

struct SceneOptions {
  ImVec2 size{1120, 760};
  bool dark = false;
  i18n::Lang lang = i18n::Lang::En;
  bool fixtures = true;            // fill the app with the fixture data
  std::string fixture_screen = "home";
  bool connected = false;
  float pixels_per_point = 1.0f;  // the display's density
};

class Scene {
 public:
  explicit Scene(SceneOptions options = {}) : options_(std::move(options)) {
    previous_dark_ = DARK_THEME.exchange(options_.dark);
    store::Config c;
    c.token = "tok";
    c.email = "anna@example.com";
    c.device_id = "11111111-2222-4333-8444-555555555555";
    world.stored = c;
    app_ = create_app(world.services(), std::nullopt, options_.lang, ChromeStyle::Windows);
    if (options_.fixtures) fixtures::mock_data(*app_, options_.fixture_screen, options_.connected);
    (void)world.sent();
    world.saves.clear();
    auto runner = runtime::OffscreenRunner::create(options_.size, options_.pixels_per_point);
    if (!runner) {
      error_ = runner.error().report();
      return;
    }
    runner_ = std::move(*runner);
    controls_ = std::make_unique<ControlMap>(runner_->ctx());
    runner::install_visuals(runner_->ctx());
  }
  ~Scene() { DARK_THEME.store(previous_dark_); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Empty when the off-screen context could not be made.
  const std::string& error() const { return error_; }
  App& app() { return *app_; }
  Context& ctx() { return runner_->ctx(); }
  // Where each control was on the last whole frame.
  const ControlMap& controls() const { return *controls_; }

  // One frame of the step over the whole window; the clock moves 1/60 s per frame.
  void frame(const SceneStep& step, std::optional<ImVec2> pointer = std::nullopt, bool primary_down = false,
             std::string typed = {}, std::vector<ImGuiKey> keys = {}, bool shift = false) {
    const double t = static_cast<double>(frames_++) / 60.0;
    auto draw = [&](Context& ctx) {
      Region region(ctx, Rect{{0, 0}, options_.size}, ctx.content_layer());
      step(*app_, region);
    };
    if (pointer)
      runner_->frame_with_input(draw, t, *pointer, primary_down, std::move(typed), std::move(keys), shift);
    else
      runner_->frame(draw, t);
  }
  // Several frames, so remembered heights settle, and the image of the last.
  Image render(const SceneStep& step, int frames = 3) {
    for (int i = 0; i < frames; ++i) frame(step);
    runner_->finish();
    return runner_->capture();
  }
  // Hover, press, hold across several frames drifting by a pixel, and release at a point
  // (the click lands in the release frame), as a hand clicks.
  void click(const SceneStep& step, ImVec2 at) {
    for (const runtime::PointerStep& s : runtime::held_click(at)) frame(step, s.at, s.down);
  }
  // A key pressed and released (two frames), the pointer away from the window.
  void key(const SceneStep& step, ImGuiKey key, bool shift = false) {
    frame(step, ImVec2{-100, -100}, false, {}, {key}, shift);
    frame(step, ImVec2{-100, -100}, false, {}, {}, shift);
  }
  // Text typed into whatever has the keyboard focus.
  void type(const SceneStep& step, std::string text) { frame(step, ImVec2{-100, -100}, false, std::move(text)); }
  // Commands queued since the last call.
  std::vector<backend::BackendCommand> sent() { return world.sent(); }

  // The whole window as the application draws it each frame (frame, layout, screen).
  static void ui(App& app, Region& region) { app.ui(region); }
  Image render_ui(int frames = 3) { return render(&Scene::ui, frames); }
  // What the window system tells each frame (maximised, minimised, visible, work area);
  // the window commands the frames send change it as a window system would.
  WindowFacts& window() { return runner_->window(); }
  // Window commands (close, minimise, start moving, ...) sent since the last call.
  std::vector<ViewportCommand> window_commands() { return runner_->take_applied_commands(); }
  runtime::OffscreenRunner& runner() { return *runner_; }

  FakeWorld world;

 private:
  SceneOptions options_;
  bool previous_dark_ = false;
  std::unique_ptr<App> app_;
  std::unique_ptr<runtime::OffscreenRunner> runner_;
  std::unique_ptr<ControlMap> controls_;  // after runner_: gone before the context is
  std::string error_;
  std::uint64_t frames_ = 0;
};

}  // namespace tarnwell::gui::testing
