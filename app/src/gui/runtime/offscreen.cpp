/*
 * Runs the GUI's frames without a window: create() makes a target, a Context and a renderer in
 * that order, and both frame calls go through run(), which draws one frame into the target and
 * then applies the commands it queued. apply() stands in for the window system by changing
 * window_, which the next frame receives as input.
 */
#include "tarnwell/gui/runtime/offscreen.h"

#include <imgui_impl_opengl3.h>

#include "gl.h"
#include "tarnwell/gui/runtime/gl_renderer.h"

namespace tarnwell::gui::runtime {

tw::Result<std::unique_ptr<OffscreenRunner>> OffscreenRunner::create(ImVec2 size, float pixels_per_point) {
  std::unique_ptr<OffscreenRunner> r(new OffscreenRunner());
  r->size_ = size;
  r->ppp_ = pixels_per_point;
  // Adding 0.5 before the cast rounds to the nearest pixel: 101 points at 1.75 pixels per point
  // are 176.75, so 177 rather than 176.
  auto target = OffscreenTarget::create(static_cast<int>(size.x * pixels_per_point + 0.5f),
                                        static_cast<int>(size.y * pixels_per_point + 0.5f));
  if (!target) return tw::fail(target.error().context("start the off-screen renderer"));
  r->target_ = std::move(*target);
  r->ctx_ = std::make_unique<Context>();
  auto renderer = GlRenderer::create(*r->ctx_);
  if (!renderer) return tw::fail(renderer.error().context("start the off-screen renderer"));
  r->renderer_ = std::move(*renderer);
  return r;
}

// The renderer goes before the Context because its destructor still uses it, and the target is
// made current first because that destructor deletes GL objects.
OffscreenRunner::~OffscreenRunner() {
  if (target_) target_->make_current();
  renderer_.reset();
  ctx_.reset();
}

void OffscreenRunner::finish() const {
  target_->make_current();
  glFinish();
}

void OffscreenRunner::frame(const DrawFn& draw, double time) {
  FrameInput input{size_, ppp_, time};
  run(draw, input);
}

void OffscreenRunner::frame_with_input(const DrawFn& draw, double time, ImVec2 pointer, bool primary_down,
                                       std::string typed, std::vector<ImGuiKey> keys_down, bool shift) {
  FrameInput input{size_, ppp_, time};
  input.shift = shift;
  input.pointer = pointer;
  input.primary_down = primary_down;
  input.typed = std::move(typed);
  input.keys_down = std::move(keys_down);
  run(draw, input);
}

void OffscreenRunner::run(const DrawFn& draw, const FrameInput& given) {
  FrameInput input = given;
  input.window = window_;
  target_->make_current();
  renderer_->prepare(*ctx_, ppp_);
  // prepare() has put the previous ImGui context back, and the backend's new-frame call needs this
  // one current.
  ImGui::SetCurrentContext(ctx_->imgui());
  ImGui_ImplOpenGL3_NewFrame();
  // A close asked for before this frame is offered to it; the frame may cancel it.
  const bool close_offered = ctx_->close_requested();
  ctx_->begin_frame(input);
  draw(*ctx_);
  ImDrawData* data = ctx_->end_frame();
  renderer_->render(*ctx_, data, target_->width(), target_->height());
  for (ViewportCommand c : ctx_->take_commands()) apply(c);
  // Both tests are needed: a Close queued in frame 5 is applied after it, frame 6 is offered it,
  // and the runner closes after frame 6 unless that frame queued CancelClose.
  if (close_offered && ctx_->close_requested()) closed_ = true;
}

void OffscreenRunner::apply(ViewportCommand c) {
  applied_.push_back(c);
  switch (c) {
    case ViewportCommand::Close: ctx_->set_close_requested(true); break;
    case ViewportCommand::CancelClose: ctx_->set_close_requested(false); break;
    case ViewportCommand::Hide: window_.visible = false; break;
    case ViewportCommand::Show: window_.visible = true; break;
    case ViewportCommand::Minimize: window_.minimized = true; break;
    case ViewportCommand::Maximize: window_.maximized = true; break;
    case ViewportCommand::Restore:
      // One state is undone at a time: a window both minimised and maximised comes back maximised,
      // and a second Restore clears that.
      if (window_.minimized) window_.minimized = false;
      else window_.maximized = false;
      break;
    case ViewportCommand::Screenshot: ctx_->deliver_screenshot(target_->read_pixels()); break;
    default: break;  // focus, native moves and resizes: nothing to do without a window system
  }
}

}  // namespace tarnwell::gui::runtime
