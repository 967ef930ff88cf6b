#pragma once
// The off-screen colour target both window systems render into: a framebuffer object with
// one RGBA8 renderbuffer. Its calls are OpenGL 3's, which each system hands out its own way.
#include "gl.h"
#include "tw/result.h"

namespace tarnwell::gui::runtime {

struct FramebufferCalls {
  PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
  PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = nullptr;
  PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;

  // Each call looked up by its OpenGL name; fails naming the first one missing.
  template <class Lookup>
  static tw::Result<FramebufferCalls> load(Lookup&& lookup);
};

struct Framebuffer {
  GLuint fbo = 0;
  GLuint color = 0;
};

// Made and left bound on the current context.
tw::Result<Framebuffer> create_framebuffer(const FramebufferCalls& gl, int width, int height);
void delete_framebuffer(const FramebufferCalls& gl, Framebuffer& fb);

template <class Lookup>
tw::Result<FramebufferCalls> FramebufferCalls::load(Lookup&& lookup) {
  FramebufferCalls c;
  const char* missing = nullptr;
  auto get = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lookup(name));
    if (!slot && !missing) missing = name;
  };
  get(c.gen_framebuffers, "glGenFramebuffers");
  get(c.bind_framebuffer, "glBindFramebuffer");
  get(c.delete_framebuffers, "glDeleteFramebuffers");
  get(c.gen_renderbuffers, "glGenRenderbuffers");
  get(c.bind_renderbuffer, "glBindRenderbuffer");
  get(c.delete_renderbuffers, "glDeleteRenderbuffers");
  get(c.renderbuffer_storage, "glRenderbufferStorage");
  get(c.framebuffer_renderbuffer, "glFramebufferRenderbuffer");
  get(c.check_framebuffer_status, "glCheckFramebufferStatus");
  if (missing) return tw::fail(std::string("OpenGL lacks ") + missing);
  return c;
}

}  // namespace tarnwell::gui::runtime
