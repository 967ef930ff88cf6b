#include "tarnwell/gui/runtime/window.h"

#include <SDL.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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
  // Closing the window is the app's to decide (it may hide it in the tray); SDL's quit then
  // comes only from SIGINT, SIGTERM or the session's end.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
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
#if defined(_WIN32)
  // Started from a console: Ctrl+C, Ctrl+Break and the console's close end the program as
  // SIGINT does elsewhere.
  struct ConsoleQuit {
    ConsoleQuit() { SetConsoleCtrlHandler(&handler, TRUE); }
    ~ConsoleQuit() { SetConsoleCtrlHandler(&handler, FALSE); }
    static BOOL WINAPI handler(DWORD type) {
      SDL_Event e{};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
      // The system ends the process once a close, log-off or shut-down handler returns:
      // give the quit its time to disconnect first.
      if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(4000);
      return TRUE;
    }
  } console_quit;
#endif
  struct ClearWaker {
    Context& ctx;
    ~ClearWaker() { ctx.set_repaint_waker(nullptr); }
  } clear_waker{ctx};

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto frame_gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / max_frame_rate));
  constexpr Clock::time_point never = Clock::time_point::max();
  Clock::time_point due = start;  // when the next frame is wanted; never: only on input
  Clock::time_point last{};       // when the last frame was drawn (none yet: the epoch)
  unsigned frames = 0;
  WindowShape shape;
  bool quit = false;
  auto take_requests = [&] {
    const double delay = ctx.take_repaint_delay();
    if (std::isinf(delay)) return;
    const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    if (at < due) due = at;
  };
  for (;;) {
    // Sleep until input comes or a wanted frame is due; a wake-up from another thread only
    // brings its request in. Frames follow each other at most max_frame_rate a second.
    bool had_events = false;  // input, not our own wake-ups
    for (;;) {
      take_requests();
      Clock::time_point wake = due;
      if (wake != never && wake < last + frame_gap) wake = last + frame_gap;
      const auto now = Clock::now();
      if (wake != never && now >= wake) break;
      SDL_Event ev;
      bool have = false;
      if (wake == never) {
        have = SDL_WaitEvent(&ev) != 0;
      } else {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        have = SDL_WaitEventTimeout(&ev, static_cast<int>(std::max<std::int64_t>(1, ms))) != 0;
      }
      while (have) {
        if (ev.type != wake_event) had_events = true;
        ImGui::SetCurrentContext(ctx.imgui());
        ImGui_ImplSDL2_ProcessEvent(&ev);
        // A close is offered to the app for one frame, which may cancel it. SDL's quit
        // comes from SIGINT and SIGTERM (and the system's end of the session): it ends the
        // program as the app's own quit does.
        if (ev.type == SDL_QUIT) quit = true;
        if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
            ev.window.windowID == SDL_GetWindowID(sdl.window))
          ctx.set_close_requested(true);
        have = SDL_PollEvent(&ev) != 0;
      }
      if ((had_events || quit) && due > Clock::now()) due = Clock::now();
    }
    due = never;
    // Without a quit of the app's own, SDL's quit closes the window.
    if (quit && !options.on_quit) {
      ctx.set_close_requested(true);
      quit = false;
    }
    // The app's quit runs after the frame (or the hidden window's turn) that takes in what
    // came, so that frame still saves what it saves (the window's size).
    auto quit_if_asked = [&] {
      if (!quit) return;
      quit = false;
      options.on_quit();
    };

    auto apply_commands = [&](int fw, int fh) {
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
    };

    const WindowFacts facts = window_facts(sdl.window);
    if ((!facts.visible || facts.minimized) && frames > 0 && options.while_hidden) {
      // Nothing to see: the app takes in its events without drawing.
      options.while_hidden();
      apply_commands(0, 0);
      quit_if_asked();
      if (ctx.close_requested()) break;
      continue;
    }

    int w = 0, h = 0, fw = 0, fh = 0;
    SDL_GetWindowSize(sdl.window, &w, &h);
    SDL_GL_GetDrawableSize(sdl.window, &fw, &fh);
    const float ppp = w > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f;
    renderer.value()->prepare(ctx, ppp);
    ImGui::SetCurrentContext(ctx.imgui());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    FrameInput input{ImVec2(static_cast<float>(w), static_cast<float>(h)), ppp, t};
    input.window = facts;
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
    apply_commands(fw, fh);
    SDL_GL_SwapWindow(sdl.window);
    last = Clock::now();
    if (options.on_frame) options.on_frame();
    quit_if_asked();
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
