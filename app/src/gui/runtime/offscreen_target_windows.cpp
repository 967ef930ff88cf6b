// The off-screen target on Windows: WGL needs a window's device context for its context,
// so a hidden window of our own carries it; drawing goes into a framebuffer object only.
#include "framebuffer.h"  // windows.h and gl.h first

#include <GL/wglext.h>

#include <fmt/format.h>

#include "tarnwell/gui/runtime/gl_renderer.h"
#include "tarnwell/gui/runtime/offscreen.h"

namespace tarnwell::gui::runtime {

// Holds the window, its device context, the GL context and the framebuffer. Each depends on the
// one before, so the destructor releases them in reverse and skips those that create never
// reached.
struct OffscreenTarget::Device {
  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC context = nullptr;
  FramebufferCalls gl;
  Framebuffer fb;
  ~Device() {
    if (context) {
      // Without our context current the delete would hit whatever context is, so it is skipped
      // when the switch fails.
      if (fb.fbo && wglMakeCurrent(dc, context)) delete_framebuffer(gl, fb);
      wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(context);
    }
    // The device context belongs to the window, so it goes back while the window still exists.
    if (dc) ReleaseDC(window, dc);
    if (window) DestroyWindow(window);
  }
};

namespace {

constexpr wchar_t window_class[] = L"TarnwellOffscreenGL";

// GetLastError is read as an argument, before the formatting runs and could change it. Call this
// straight after the failing call.
std::string win_error(const char* what) { return fmt::format("{} (Windows error {})", what, GetLastError()); }

// Registered once per process; a second registration finds the class there.
bool register_window_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // Gives the window a device context of its own for its whole life, so the pixel format and the
  // context stay tied to the one held in dc.
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = window_class;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// opengl32 exports OpenGL 1.1 only; later calls come from the driver through
// wglGetProcAddress, which answers nothing (or 1, 2, 3, -1 on some drivers) for 1.1's.
void* gl_proc(const char* name) {
  // wglGetProcAddress needs a current context, so create passes this function on only after the
  // 3.3 context has been made current.
  auto p = reinterpret_cast<void*>(wglGetProcAddress(name));
  const auto v = reinterpret_cast<std::intptr_t>(p);
  if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) {
    HMODULE opengl32 = GetModuleHandleW(L"opengl32.dll");
    // The module is only looked up, not loaded, and its reference count does not change. The
    // result is null when neither source knows the name.
    p = opengl32 ? reinterpret_cast<void*>(GetProcAddress(opengl32, name)) : nullptr;
  }
  return p;
}

}  // namespace

tw::Result<std::unique_ptr<OffscreenTarget>> OffscreenTarget::create(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return tw::fail(fmt::format("off-screen size {}x{} is out of range", width, height));
  std::unique_ptr<OffscreenTarget> t(new OffscreenTarget());
  t->device_ = std::make_unique<Device>();
  t->width_ = width;
  t->height_ = height;
  Device& d = *t->device_;

  if (!register_window_class()) return tw::fail(win_error("register the off-screen window class"));
  // WS_VISIBLE is left out, so the window never shows. Its 16x16 size has no bearing on the image,
  // whose size comes from the framebuffer.
  d.window = CreateWindowExW(0, window_class, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 16,
                             16, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!d.window) return tw::fail(win_error("create the off-screen window"));
  d.dc = GetDC(d.window);
  if (!d.dc) return tw::fail(win_error("get the off-screen window's device context"));
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof(pfd);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(d.dc, &pfd);
  // The pixel format must be set before any context is created on this device context, and Windows
  // lets a window's format be set only once.
  if (format == 0 || !SetPixelFormat(d.dc, format, &pfd)) return tw::fail(win_error("set an OpenGL pixel format"));

  // A first context only to reach wglCreateContextAttribsARB, which makes the 3.3 core one.
  HGLRC legacy = wglCreateContext(d.dc);
  if (!legacy) return tw::fail(win_error("create an OpenGL context"));
  if (!wglMakeCurrent(d.dc, legacy)) {
    wglDeleteContext(legacy);
    return tw::fail(win_error("make the OpenGL context current"));
  }
  // This lookup is the reason the first context had to be made current.
  auto create_attribs =
      reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(wglGetProcAddress("wglCreateContextAttribsARB"));
  if (create_attribs) {
    const int attrs[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 3, WGL_CONTEXT_MINOR_VERSION_ARB, 3,
                         WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
    d.context = create_attribs(d.dc, nullptr, attrs);
  }
  // The first context is released before either result is checked, so the failure returns below
  // have nothing of it left to clean up.
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(legacy);
  if (!create_attribs) return tw::fail("WGL lacks wglCreateContextAttribsARB");
  if (!d.context) return tw::fail(win_error("create an OpenGL 3.3 context"));
  if (!wglMakeCurrent(d.dc, d.context)) return tw::fail(win_error("make the OpenGL context current"));

  // WGL's function pointers belong to the context that was current at the lookup, so they are
  // loaded under the 3.3 context and not the first one.
  auto calls = FramebufferCalls::load(gl_proc);
  if (!calls) return tw::fail(calls.error());
  d.gl = *calls;
  auto fb = create_framebuffer(d.gl, width, height);
  if (!fb) return tw::fail(fb.error());
  // Kept only on success, so the destructor does not delete a framebuffer that was never made.
  d.fb = *fb;
  return t;
}

OffscreenTarget::~OffscreenTarget() = default;

void OffscreenTarget::make_current() {
  // Both steps are needed: another target may have made its context current on this thread, and
  // the framebuffer binding is state of the context.
  wglMakeCurrent(device_->dc, device_->context);
  device_->gl.bind_framebuffer(GL_FRAMEBUFFER, device_->fb.fbo);
}

const char* OffscreenTarget::gl_renderer_name() const {
  return reinterpret_cast<const char*>(glGetString(GL_RENDERER));
}

Image OffscreenTarget::read_pixels() const {
  // Rebinds the framebuffer only; the caller sees to it that this target's context is current.
  device_->gl.bind_framebuffer(GL_FRAMEBUFFER, device_->fb.fbo);
  return GlRenderer::read_framebuffer(width_, height_);
}

}  // namespace tarnwell::gui::runtime
