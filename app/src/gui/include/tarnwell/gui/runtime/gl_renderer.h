#pragma once
// Draws ImGui's draw data with OpenGL 3 (ImGui's own backend) and keeps the glyph atlas
// texture of the text engine uploaded.
#include <imgui.h>

#include "tarnwell/gui/context.h"
#include "tarnwell/gui/image.h"
#include "tw/result.h"

namespace tarnwell::gui::runtime {

class GlRenderer {
 public:
  // Needs a current OpenGL 3.3 core context.
  static tw::Result<std::unique_ptr<GlRenderer>> create(Context& ctx);
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Bakes and uploads ImGui's fonts when they changed; call before the backends' NewFrame.
  void prepare(Context& ctx, float pixels_per_point);
  // Uploads the glyph atlas rows drawn this frame, clears the bound framebuffer to
  // transparent and draws.
  void render(Context& ctx, ImDrawData* data, int fb_width, int fb_height);

  // The bound framebuffer's pixels, top row first, as drawn (premultiplied).
  static Image read_framebuffer(int width, int height);

 private:
  GlRenderer() = default;
  Context* ctx_ = nullptr;
  unsigned atlas_texture_ = 0;
  int atlas_w_ = 0, atlas_h_ = 0;
};

}  // namespace tarnwell::gui::runtime
