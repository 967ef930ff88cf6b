#include "tarnwell/gui/runtime/window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include "tarnwell/gui/runtime/gl_renderer.h"
#include "display_density.h"
#include "native_drag.h"
#include "window_shape.h"

namespace tarnwell::gui::runtime {

bool display_available() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

namespace {

struct SdlSession {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ~SdlSession() {
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

// Called by SDL on the main thread while it pumps events, when a press lands.
SDL_HitTestResult hit_test_callback(SDL_Window*, const SDL_Point* area, void* data) {
  const auto& ctx = *static_cast<const Context*>(data);
  switch (hit_test(ctx.hit_areas(), ImVec2(static_cast<float>(area->x), static_cast<float>(area->y)))) {
    case HitKind::Normal: return SDL_HITTEST_NORMAL;
    case HitKind::Move: return SDL_HITTEST_DRAGGABLE;
    case HitKind::ResizeNorthWest: return SDL_HITTEST_RESIZE_TOPLEFT;
    case HitKind::ResizeNorthEast: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case HitKind::ResizeSouthWest: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case HitKind::ResizeSouthEast: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case HitKind::ResizeNorth: return SDL_HITTEST_RESIZE_TOP;
    case HitKind::ResizeSouth: return SDL_HITTEST_RESIZE_BOTTOM;
    case HitKind::ResizeWest: return SDL_HITTEST_RESIZE_LEFT;
    case HitKind::ResizeEast: return SDL_HITTEST_RESIZE_RIGHT;
  }
  return SDL_HITTEST_NORMAL;
}

WindowFacts window_facts(SDL_Window* window) {
  WindowFacts f;
  const Uint32 flags = SDL_GetWindowFlags(window);
  f.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  f.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
  f.visible = (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
  SDL_Rect usable{};
  const int display = SDL_GetWindowDisplayIndex(window);
  if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0)
    f.work_area = ImVec2(static_cast<float>(usable.w), static_cast<float>(usable.h));
  return f;
}

}  // namespace

tw::Status run_window(const WindowOptions& options, const std::function<void(Context&)>& setup, const DrawFn& draw) {
  // SDL reads the window class from these at window creation; a user's own setting stays.
#if !defined(_WIN32)
  if (!options.app_id.empty()) {
    setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str(), 0);
  }
#endif
  declare_display_density_awareness();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
    return tw::fail(fmt::format("open the window system: {}", SDL_GetError()));
  SdlSession sdl;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.frameless) flags |= SDL_WINDOW_BORDERLESS;
  int width = options.width, height = options.height;
  SDL_Rect usable{};
  if (options.fit_work_area && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    width = std::max(std::min(width, usable.w), options.min_width);
    height = std::max(std::min(height, usable.h), options.min_height);
  }
  const int position = options.centered ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
  sdl.window = SDL_CreateWindow(options.title.c_str(), position, position, width, height, flags);
  if (!sdl.window) return tw::fail(fmt::format("create the window: {}", SDL_GetError()));
  if (options.min_width > 0 || options.min_height > 0)
    SDL_SetWindowMinimumSize(sdl.window, options.min_width, options.min_height);
  sdl.gl = SDL_GL_CreateContext(sdl.window);
  if (!sdl.gl) return tw::fail(fmt::format("create the OpenGL 3.3 context: {}", SDL_GetError()));
  SDL_GL_MakeCurrent(sdl.window, sdl.gl);
  SDL_GL_SetSwapInterval(1);

  Context ctx;
  ImGui::SetCurrentContext(ctx.imgui());
  if (!ImGui_ImplSDL2_InitForOpenGL(sdl.window, sdl.gl)) return tw::fail("start ImGui's SDL2 input");
  struct SdlInput {
    ~SdlInput() { ImGui_ImplSDL2_Shutdown(); }
  } sdl_input;
  auto renderer = GlRenderer::create(ctx);
  if (!renderer) return tw::fail(renderer.error().context("start the window's renderer"));
  setup(ctx);
  if (options.frameless) SDL_SetWindowHitTest(sdl.window, &hit_test_callback, &ctx);
  // Repaints asked for by other threads (the backend, the tray) wake the event wait.
  const Uint32 wake_event = SDL_RegisterEvents(1);
  if (wake_event != static_cast<Uint32>(-1)) {
    ctx.set_repaint_waker([wake_event] {
      SDL_Event e{};
      e.type = wake_event;
      SDL_PushEvent(&e);
    });
  }
  struct ClearWaker {
    Context& ctx;
    ~ClearWaker() { ctx.set_repaint_waker(nullptr); }
  } clear_waker{ctx};

  const auto start = std::chrono::steady_clock::now();
  unsigned frames = 0;
  WindowShape shape;
  for (;;) {
    // Sleep until an event comes or a repaint is due.
    const double delay = ctx.take_repaint_delay();
    SDL_Event ev;
    bool have = false;
    if (std::isinf(delay))
      have = SDL_WaitEvent(&ev) != 0;
    else if (delay > 0)
      have = SDL_WaitEventTimeout(&ev, static_cast<int>(std::ceil(delay * 1000))) != 0;
    else
      have = SDL_PollEvent(&ev) != 0;
    bool had_events = false;  // input, not our own wake-ups
    while (have) {
      if (ev.type != wake_event) had_events = true;
      ImGui::SetCurrentContext(ctx.imgui());
      ImGui_ImplSDL2_ProcessEvent(&ev);
      // A close is offered to the app for one frame, which may cancel it.
      if (ev.type == SDL_QUIT ||
          (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
           ev.window.windowID == SDL_GetWindowID(sdl.window)))
        ctx.set_close_requested(true);
      have = SDL_PollEvent(&ev) != 0;
    }

    int w = 0, h = 0, fw = 0, fh = 0;
    SDL_GetWindowSize(sdl.window, &w, &h);
    SDL_GL_GetDrawableSize(sdl.window, &fw, &fh);
    const float ppp = w > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f;
    renderer.value()->prepare(ctx, ppp);
    ImGui::SetCurrentContext(ctx.imgui());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FrameInput input{ImVec2(static_cast<float>(w), static_cast<float>(h)), ppp, t};
    input.window = window_facts(sdl.window);
    // Redone whenever the size, the density or the maximised state changes.
    if (options.frameless && options.corner_radius > 0) {
      const int radius = input.window.maximized ? 0 : static_cast<int>(std::lround(options.corner_radius * ppp));
      if (const WindowShape now{fw, fh, radius}; now != shape) {
        shape_window(sdl.window, now);
        shape = now;
      }
    }
    // Every close, the system's or one the app asked for, is offered to a frame first.
    const bool close_offered = ctx.close_requested();
    ctx.begin_frame(input);
    draw(ctx);
    ImDrawData* data = ctx.end_frame();
    renderer.value()->render(ctx, data, fw, fh);
    for (ViewportCommand c : ctx.take_commands()) {
      switch (c) {
        case ViewportCommand::Close: ctx.set_close_requested(true); break;
        case ViewportCommand::CancelClose: ctx.set_close_requested(false); break;
        case ViewportCommand::Hide: SDL_HideWindow(sdl.window); break;
        case ViewportCommand::Show: SDL_ShowWindow(sdl.window); break;
        case ViewportCommand::Focus: SDL_RaiseWindow(sdl.window); break;
        case ViewportCommand::Minimize: SDL_MinimizeWindow(sdl.window); break;
        case ViewportCommand::Maximize: SDL_MaximizeWindow(sdl.window); break;
        case ViewportCommand::Restore: SDL_RestoreWindow(sdl.window); break;
        case ViewportCommand::Screenshot:
          ctx.deliver_screenshot(GlRenderer::read_framebuffer(fw, fh));
          ctx.request_repaint();
          break;
        default:
          start_native_drag(sdl.window, c);
          break;
      }
    }
    SDL_GL_SwapWindow(sdl.window);
    if (ctx.close_requested()) {
      if (close_offered) break;
      ctx.request_repaint();
    }
    // A frame after input shows what the input changed (ImGui reports a click in the frame
    // that sees it); the first frames settle the window's size and hover.
    if (had_events || frames < 2)
      ctx.request_repaint_after(1.0 / 60.0);
    ++frames;
    if (options.max_frames && frames >= options.max_frames) break;
  }
  if (options.before_close) options.before_close();
  if (options.frameless) SDL_SetWindowHitTest(sdl.window, nullptr, nullptr);
  renderer->reset();
  return {};
}

}  // namespace tarnwell::gui::runtime
