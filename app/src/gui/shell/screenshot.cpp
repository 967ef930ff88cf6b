// Step 13 in screenshot mode: capture the window once it has settled, write it as PNG with
// straight alpha and close; a write that fails and a capture that never comes both end the
// process with a status of their own.
#include <fmt/format.h>

#include "frame_parts.h"
#include "tarnwell/gui/runtime/png.h"

namespace tarnwell::gui::frame {

namespace {

constexpr std::uint64_t fixture_ready_frame = 12;
constexpr std::uint64_t live_ready_frame = 30;
constexpr std::uint64_t timeout_frames = 400;

void exit_with(App& app, int code) {
  if (app.services().exit_process) app.services().exit_process(code);
}

}  // namespace

void screenshot_step(App& app, Context& ctx, std::FILE* out, std::FILE* err) {
  const ScreenshotOptions& shot = *app.screenshot;
  app.frames += 1;
  ctx.request_repaint();

  const bool ready = shot.live ? app.frames >= live_ready_frame && !app.signin_busy : app.frames >= fixture_ready_frame;
  if (ready && !app.screenshot_taken) {
    ctx.send(ViewportCommand::Screenshot);
    app.screenshot_taken = true;
  }

  if (auto image = ctx.take_screenshot()) {
    runtime::unpremultiply(image->rgba);
    const tw::Status written = runtime::write_png(shot.output, *image);
    if (written) {
      std::fputs(fmt::format("saved {}\n", shot.output).c_str(), out);
      std::fflush(out);
      ctx.send(ViewportCommand::Close);
    } else {
      std::fputs(fmt::format("screenshot save failed: {}\n", written.error().report()).c_str(), err);
      std::fflush(err);
      // A screenshot that was not written is a failed run, whatever the window does.
      exit_with(app, 1);
      ctx.send(ViewportCommand::Close);
    }
  }

  if (app.frames > timeout_frames) {
    std::fputs("screenshot timed out\n", err);
    std::fflush(err);
    exit_with(app, 2);
  }
}

}  // namespace tarnwell::gui::frame
