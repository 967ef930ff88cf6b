/*
 * Builds the colour-only framebuffer that off-screen frames are drawn into and releases it again,
 * through the function table the caller passes. Both need the GL context current.
 */
#include "framebuffer.h"

namespace tarnwell::gui::runtime {

tw::Result<Framebuffer> create_framebuffer(const FramebufferCalls& gl, int width, int height) {
  Framebuffer fb;
  gl.gen_framebuffers(1, &fb.fbo);
  gl.bind_framebuffer(GL_FRAMEBUFFER, fb.fbo);
  gl.gen_renderbuffers(1, &fb.color);
  gl.bind_renderbuffer(GL_RENDERBUFFER, fb.color);
  gl.renderbuffer_storage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  gl.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, fb.color);
  if (gl.check_framebuffer_status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    // Deleting bound objects also unbinds them, so a failed create leaves framebuffer 0 bound.
    delete_framebuffer(gl, fb);
    return tw::fail("the off-screen framebuffer is incomplete");
  }
  return fb;
}

void delete_framebuffer(const FramebufferCalls& gl, Framebuffer& fb) {
  if (fb.color) gl.delete_renderbuffers(1, &fb.color);
  if (fb.fbo) gl.delete_framebuffers(1, &fb.fbo);
  // Zeroed names make a second delete do nothing.
  fb = {};
}

}  // namespace tarnwell::gui::runtime
