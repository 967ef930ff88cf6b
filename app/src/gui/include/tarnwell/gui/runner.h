#pragma once
// The GUI runner of the real process: the application's services, the visuals installed
// on the toolkit, and the frames, in a desktop window or, for screenshots without a
// display, off-screen.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "i18n/lang.h"
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/context.h"
#include "tarnwell/gui/runtime/offscreen.h"
#include "tw/result.h"

namespace tarnwell::gui::runner {

struct RunOptions {
  std::optional<ScreenshotOptions> screenshot;  // present: screenshot mode, at its width and height
  std::optional<i18n::Lang> language;
  ChromeStyle chrome = ChromeStyle::Windows;
  float width = 960, height = 600;  // the window's first size outside screenshot mode
};

inline constexpr int min_window_width = 400, min_window_height = 600;

// The theme (palette by DARK_THEME, fonts, style) and the icon set's painter. Images are
// registered on the context by the painters that draw them.
void install_visuals(Context& ctx);

// Where repaints and window commands of the process's app go: the context of the window
// while it exists. Repaints may come from any thread; after detach they go nowhere.
class WindowLink {
 public:
  explicit WindowLink(Context& ctx) : ctx_(&ctx) {}
  void repaint();
  // Main thread: makes the window visible, not minimised, focused.
  void show_main_window();
  void detach();

 private:
  std::mutex mutex_;
  Context* ctx_;
};

// The services of the real process: the system's, the backend of this process, the
// routing helpers, the fixture data and the window behind the link.
AppServices process_services(std::shared_ptr<WindowLink> link);

// Runs frames of the app off-screen until its window is closed: each frame the app's
// logic and its drawing over the whole target, the commands applied by the runner.
// max_frames 0 runs until closed.
void drive_offscreen(runtime::OffscreenRunner& runner, App& app, std::uint64_t max_frames = 0);

// Opens the window (or, in screenshot mode without a display, the off-screen target),
// creates the app and runs it until the window closes; then the app's exit hook.
tw::Status run(const RunOptions& options);

}  // namespace tarnwell::gui::runner
