// The off-screen target on Mesa's surfaceless EGL platform: no display server needed.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

#include <fmt/format.h>

#include "framebuffer.h"
#include "tarnwell/gui/runtime/gl_renderer.h"
#include "tarnwell/gui/runtime/offscreen.h"

namespace tarnwell::gui::runtime {

// Holds the EGL context and the framebuffer of one target. The handles start at EGL's "none"
// values, which the destructor tests, so create can return at any failed step and what was made by
// then is still released.
struct OffscreenTarget::Device {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  FramebufferCalls gl;
  Framebuffer fb;
  // The display stays initialised: EGL hands every caller the same display, and
  // terminating it would pull the contexts out from under other targets of this process.
  ~Device() {
    if (display != EGL_NO_DISPLAY) {
      if (context != EGL_NO_CONTEXT) {
        // Deleting GL objects acts on the current context, so ours is made current first. It is
        // unbound again before eglDestroyContext because EGL puts off destroying a context that is
        // still current. The thread ends up with no context, so another target needs its
        // make_current before it draws again.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        if (fb.fbo) delete_framebuffer(gl, fb);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
      }
    }
  }
};

namespace {

// eglGetError also resets the thread's error, so this must run straight after the failing call,
// and once only: a second call would report success (0x3000).
std::string egl_error(const char* what) { return fmt::format("{} (EGL error 0x{:x})", what, eglGetError()); }

// Mesa's libGL exports OpenGL 3's calls: they are linked, not looked up.
FramebufferCalls linked_calls() {
  FramebufferCalls c;
  c.gen_framebuffers = &glGenFramebuffers;
  c.bind_framebuffer = &glBindFramebuffer;
  c.delete_framebuffers = &glDeleteFramebuffers;
  c.gen_renderbuffers = &glGenRenderbuffers;
  c.bind_renderbuffer = &glBindRenderbuffer;
  c.delete_renderbuffers = &glDeleteRenderbuffers;
  c.renderbuffer_storage = &glRenderbufferStorage;
  c.framebuffer_renderbuffer = &glFramebufferRenderbuffer;
  c.check_framebuffer_status = &glCheckFramebufferStatus;
  return c;
}

}  // namespace

tw::Result<std::unique_ptr<OffscreenTarget>> OffscreenTarget::create(int width, int height) {
  // Checked before EGL is touched: 16384 passes, 0 and 16385 fail.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return tw::fail(fmt::format("off-screen size {}x{} is out of range", width, height));
  std::unique_ptr<OffscreenTarget> t(new OffscreenTarget());
  t->device_ = std::make_unique<Device>();
  t->width_ = width;
  t->height_ = height;

  // Surfaceless Mesa needs no display server: the context renders only into our FBO.
  const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // The query returns null where EGL has no client extensions, and strstr must not be given null.
  if (!client_ext || !std::strstr(client_ext, "EGL_MESA_platform_surfaceless"))
    return tw::fail("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display) return tw::fail("EGL lacks eglGetPlatformDisplayEXT");
  Device& e = *t->device_;
  e.display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (e.display == EGL_NO_DISPLAY) return tw::fail(egl_error("open the surfaceless EGL display"));
  EGLint major = 0, minor = 0;
  if (!eglInitialize(e.display, &major, &minor)) {
    e.display = EGL_NO_DISPLAY;
    return tw::fail(egl_error("initialise EGL"));
  }
  // The bound API is per thread and starts as OpenGL ES; without this call the desktop profile
  // attributes below would not apply.
  if (!eglBindAPI(EGL_OPENGL_API)) return tw::fail(egl_error("bind the OpenGL API"));
  const EGLint ctx_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  // No config is needed, as there is no surface to match; the framebuffer object brings its own
  // storage.
  e.context = eglCreateContext(e.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctx_attrs);
  if (e.context == EGL_NO_CONTEXT) return tw::fail(egl_error("create an OpenGL 3.3 context"));
  if (!eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, e.context))
    return tw::fail(egl_error("make the OpenGL context current"));

  e.gl = linked_calls();
  auto fb = create_framebuffer(e.gl, width, height);
  if (!fb) return tw::fail(fb.error());
  // Stored only once creation succeeded; from here on the destructor deletes it.
  e.fb = *fb;
  return t;
}

// Defined here because deleting device_ needs the complete Device.
OffscreenTarget::~OffscreenTarget() = default;

void OffscreenTarget::make_current() {
  eglMakeCurrent(device_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, device_->context);
  device_->gl.bind_framebuffer(GL_FRAMEBUFFER, device_->fb.fbo);
}

const char* OffscreenTarget::gl_renderer_name() const {
  return reinterpret_cast<const char*>(glGetString(GL_RENDERER));
}

Image OffscreenTarget::read_pixels() const {
  // Binds the framebuffer but does not switch contexts: this target's context must already be
  // current, from create or make_current.
  device_->gl.bind_framebuffer(GL_FRAMEBUFFER, device_->fb.fbo);
  return GlRenderer::read_framebuffer(width_, height_);
}

}  // namespace tarnwell::gui::runtime
