/*
 * Draws ImGui's output with OpenGL 3 and manages the textures for it: the context's one-channel
 * glyph atlas and RGBA images. create() starts ImGui's backend, uploads the atlas and gives the
 * context a texture allocator; a frame then calls prepare() before ImGui's new frame and render()
 * once its draw data is ready, and read_framebuffer() copies the pixels back. The GL context must
 * be current throughout, the destructor included, and the Context must outlive the renderer, which
 * keeps a pointer to it.
 */
#include "tarnwell/gui/runtime/gl_renderer.h"

#include <cstring>

#include <imgui_impl_opengl3.h>

#include "gl.h"
#include "tarnwell/gui/runtime/png.h"

namespace tarnwell::gui::runtime {

namespace {
// Makes a context ImGui's current one for a scope and puts the previous one back on every return
// path, since ImGui and its backend act on a global current context.
struct CurrentImGui {
  ImGuiContext* previous;
  explicit CurrentImGui(ImGuiContext* ctx) : previous(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
  ~CurrentImGui() { ImGui::SetCurrentContext(previous); }
};
}  // namespace

namespace {

// A new 2D texture, bound, filtered linearly and clamped at its edges.
GLuint bind_new_texture() {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return tex;
}

// Image textures: RGBA8 with straight alpha, filtered linearly.
class GlTextures final : public TextureAllocator {
 public:
  TextureHandle create(const Image& premultiplied) override {
    Image straight = premultiplied;
    // The backend blends with source alpha, so premultiplied colours would be scaled by alpha
    // twice: white at alpha 128, stored as 128, would come out near 64.
    unpremultiply(straight.rgba);
    const GLuint tex = bind_new_texture();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, straight.width, straight.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 straight.rgba.data());
    // The GL name itself travels in the pointer-sized id, and destroy() casts it back.
    return {reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)), straight.width, straight.height};
  }
  void destroy(ImTextureID id) override {
    const auto tex = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
    glDeleteTextures(1, &tex);
  }
};

}  // namespace

tw::Result<std::unique_ptr<GlRenderer>> GlRenderer::create(Context& ctx) {
  std::unique_ptr<GlRenderer> r(new GlRenderer());
  r->ctx_ = &ctx;
  CurrentImGui scope(ctx.imgui());
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return tw::fail("OpenGL 3 renderer could not start");
  ctx.update_imgui_fonts(1.0f);
  if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
    ImGui_ImplOpenGL3_Shutdown();
    return tw::fail("OpenGL 3 shaders or font texture could not be made");
  }
  // The glyph atlas holds coverage only; the swizzle hands it to ImGui's shader as white
  // with that coverage as alpha, like ImGui's own font texture.
  const GLuint tex = bind_new_texture();
  const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  auto& atlas = ctx.atlas();
  // Rows are one byte per pixel and tightly packed; at the default alignment of 4, a width that is
  // no multiple of 4 would be read skewed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.width(), atlas.height(), 0, GL_RED, GL_UNSIGNED_BYTE, atlas.pixels().data());
  atlas.mark_uploaded();
  r->atlas_texture_ = tex;
  r->atlas_w_ = atlas.width();
  r->atlas_h_ = atlas.height();
  atlas.set_texture_id(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex)));
  ctx.set_texture_allocator(std::make_unique<GlTextures>());
  return r;
}

GlRenderer::~GlRenderer() {
  CurrentImGui scope(ctx_->imgui());
  ctx_->set_texture_allocator(nullptr);
  if (atlas_texture_) glDeleteTextures(1, &atlas_texture_);
  ImGui_ImplOpenGL3_Shutdown();
}

void GlRenderer::prepare(Context& ctx, float pixels_per_point) {
  CurrentImGui scope(ctx.imgui());
  // When this returns true the backend's font texture is replaced, which has to happen before a
  // frame takes its glyph coordinates from the new fonts.
  if (ctx.update_imgui_fonts(pixels_per_point)) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
}

void GlRenderer::render(Context& ctx, ImDrawData* data, int fb_width, int fb_height) {
  CurrentImGui scope(ctx.imgui());
  auto& atlas = ctx.atlas();
  if (atlas.dirty()) {
    glBindTexture(GL_TEXTURE_2D, atlas_texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Only the span of changed rows is sent, at full width: for rows 10 up to but not including 14
    // of an atlas 512 wide, y0 is 10, rows is 4 and the data starts at byte 5120.
    const int y0 = atlas.dirty_begin(), rows = atlas.dirty_end() - y0;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y0, atlas_w_, rows, GL_RED, GL_UNSIGNED_BYTE,
                    atlas.pixels().data() + static_cast<std::ptrdiff_t>(y0) * atlas_w_);
    atlas.mark_uploaded();
  }
  glViewport(0, 0, fb_width, fb_height);
  // Premultiplied channels go straight into the framebuffer, which holds premultiplied pixels.
  const Color32 c = ctx.clear_color();
  glClearColor(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(data);
}

Image GlRenderer::read_framebuffer(int width, int height) {
  Image img;
  img.width = width;
  img.height = height;
  img.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  // OpenGL's rows start at the bottom.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> row(stride);
  // Rows are swapped in pairs from the outside in, and an odd height's middle row stays put:
  // height 5 swaps 0 with 4 and 1 with 3.
  for (int y = 0; y < height / 2; ++y) {
    auto* a = img.rgba.data() + static_cast<std::size_t>(y) * stride;
    auto* b = img.rgba.data() + static_cast<std::size_t>(height - 1 - y) * stride;
    std::memcpy(row.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.data(), stride);
  }
  return img;
}

}  // namespace tarnwell::gui::runtime
