#include "tarnwell/gui/runtime/offscreen.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include <fmt/format.h>
#include <imgui_impl_opengl3.h>

#include "tarnwell/gui/runtime/gl_renderer.h"

namespace tarnwell::gui::runtime {

struct OffscreenTarget::Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  // The display stays initialised: EGL hands every caller the same display, and
  // terminating it would pull the contexts out from under other targets of this process.
  ~Egl() {
    if (display != EGL_NO_DISPLAY) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    }
  }
};

namespace {

std::string egl_error(const char* what) { return fmt::format("{} (EGL error 0x{:x})", what, eglGetError()); }

}  // namespace

tw::Result<std::unique_ptr<OffscreenTarget>> OffscreenTarget::create(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return tw::fail(fmt::format("off-screen size {}x{} is out of range", width, height));
  std::unique_ptr<OffscreenTarget> t(new OffscreenTarget());
  t->egl_ = std::make_unique<Egl>();
  t->width_ = width;
  t->height_ = height;

  // Surfaceless Mesa needs no display server: the context renders only into our FBO.
  const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client_ext || !std::strstr(client_ext, "EGL_MESA_platform_surfaceless"))
    return tw::fail("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display) return tw::fail("EGL lacks eglGetPlatformDisplayEXT");
  Egl& e = *t->egl_;
  e.display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (e.display == EGL_NO_DISPLAY) return tw::fail(egl_error("open the surfaceless EGL display"));
  EGLint major = 0, minor = 0;
  if (!eglInitialize(e.display, &major, &minor)) {
    e.display = EGL_NO_DISPLAY;
    return tw::fail(egl_error("initialise EGL"));
  }
  if (!eglBindAPI(EGL_OPENGL_API)) return tw::fail(egl_error("bind the OpenGL API"));
  const EGLint ctx_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  e.context = eglCreateContext(e.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctx_attrs);
  if (e.context == EGL_NO_CONTEXT) return tw::fail(egl_error("create an OpenGL 3.3 context"));
  if (!eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, e.context))
    return tw::fail(egl_error("make the OpenGL context current"));

  glGenFramebuffers(1, &t->fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, t->fbo_);
  glGenRenderbuffers(1, &t->color_rb_);
  glBindRenderbuffer(GL_RENDERBUFFER, t->color_rb_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->color_rb_);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    return tw::fail("the off-screen framebuffer is incomplete");
  return t;
}

OffscreenTarget::~OffscreenTarget() {
  if (egl_ && egl_->context != EGL_NO_CONTEXT) {
    make_current();
    if (color_rb_) glDeleteRenderbuffers(1, &color_rb_);
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
  }
}

void OffscreenTarget::make_current() {
  eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_->context);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
}

const char* OffscreenTarget::gl_renderer_name() const {
  return reinterpret_cast<const char*>(glGetString(GL_RENDERER));
}

Image OffscreenTarget::read_pixels() const {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  return GlRenderer::read_framebuffer(width_, height_);
}

tw::Result<std::unique_ptr<OffscreenRunner>> OffscreenRunner::create(ImVec2 size, float pixels_per_point) {
  std::unique_ptr<OffscreenRunner> r(new OffscreenRunner());
  r->size_ = size;
  r->ppp_ = pixels_per_point;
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
                                       std::string typed, std::vector<ImGuiKey> keys_down) {
  FrameInput input{size_, ppp_, time};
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
  ImGui::SetCurrentContext(ctx_->imgui());
  ImGui_ImplOpenGL3_NewFrame();
  // A close asked for before this frame is offered to it; the frame may cancel it.
  const bool close_offered = ctx_->close_requested();
  ctx_->begin_frame(input);
  draw(*ctx_);
  ImDrawData* data = ctx_->end_frame();
  renderer_->render(*ctx_, data, target_->width(), target_->height());
  for (ViewportCommand c : ctx_->take_commands()) apply(c);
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
      if (window_.minimized) window_.minimized = false;
      else window_.maximized = false;
      break;
    case ViewportCommand::Screenshot: ctx_->deliver_screenshot(target_->read_pixels()); break;
    default: break;  // focus, native moves and resizes: nothing to do without a window system
  }
}

}  // namespace tarnwell::gui::runtime
