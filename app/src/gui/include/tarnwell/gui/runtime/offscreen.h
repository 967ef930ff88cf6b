#pragma once
// Rendering without a display: an EGL surfaceless context on Mesa (llvmpipe when no GPU),
// or on Windows the WGL context of a hidden window, drawing into an RGBA framebuffer
// object that is read back as premultiplied pixels.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnwell/gui/context.h"
#include "tarnwell/gui/runtime/png.h"
#include "tw/result.h"

namespace tarnwell::gui::runtime {

class OffscreenTarget {
 public:
  // width and height in physical pixels.
  static tw::Result<std::unique_ptr<OffscreenTarget>> create(int width, int height);
  ~OffscreenTarget();
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;

  void make_current();
  int width() const { return width_; }
  int height() const { return height_; }
  // The framebuffer's pixels, top row first, premultiplied alpha.
  Image read_pixels() const;
  const char* gl_renderer_name() const;

 private:
  OffscreenTarget() = default;
  struct Device;  // the window system's context and the framebuffer on it
  std::unique_ptr<Device> device_;
  int width_ = 0, height_ = 0;
};

// One frame's drawing: called between begin_frame and end_frame with the full window.
using DrawFn = std::function<void(Context&)>;

// A context, a renderer and an off-screen target together: renders frames of a scene.
class OffscreenRunner {
 public:
  // size in points; pixels = points x pixels_per_point.
  static tw::Result<std::unique_ptr<OffscreenRunner>> create(ImVec2 size, float pixels_per_point = 1.0f);
  ~OffscreenRunner();

  Context& ctx() { return *ctx_; }
  // Draws one frame at the given clock time and returns nothing; read with capture().
  void frame(const DrawFn& draw, double time = 0.0);
  // The same with the pointer at a position and the primary button up or down.
  void frame_with_input(const DrawFn& draw, double time, ImVec2 pointer, bool primary_down, std::string typed = {},
                        std::vector<ImGuiKey> keys_down = {}, bool shift = false);
  Image capture() const { return target_->read_pixels(); }
  // Waits until the GPU has finished the frames drawn so far.
  void finish() const;
  const OffscreenTarget& target() const { return *target_; }

  // The window this runner stands in for: what each frame is told about it, changed by the
  // commands the frames send (Hide, Minimize, Maximize, Restore, Show) as a window
  // system would. A Close that the following frame does not cancel closes it.
  WindowFacts& window() { return window_; }
  bool closed() const { return closed_; }
  // Every command the frames sent, in order, since the last call.
  std::vector<ViewportCommand> take_applied_commands() { return std::exchange(applied_, {}); }

 private:
  OffscreenRunner() = default;
  void run(const DrawFn& draw, const FrameInput& input);
  std::unique_ptr<OffscreenTarget> target_;
  std::unique_ptr<Context> ctx_;
  std::unique_ptr<class GlRenderer> renderer_;
  void apply(ViewportCommand command);
  ImVec2 size_;
  float ppp_ = 1.0f;
  WindowFacts window_;
  bool closed_ = false;
  std::vector<ViewportCommand> applied_;
};

}  // namespace tarnwell::gui::runtime
