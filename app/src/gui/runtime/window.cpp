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
  bool started = false;
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ~SdlSession() {
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    if (started) SDL_Quit();
  }
};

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

// SDL, the window at its size (fit to the work area when asked) and its OpenGL 3.3 context.
tw::Status open_window(const WindowOptions& options, SdlSession& sdl) {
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
  sdl.started = true;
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
  return {};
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
};
#endif

// The frames of an open window: wait for input or a wanted frame, then draw a frame (or
// give the hidden window's turn) and apply the window commands it sent.
class FrameLoop {
 public:
  FrameLoop(const WindowOptions& options, SDL_Window* window, Context& ctx, GlRenderer& renderer, Uint32 wake_event)
      : options_(options), window_(window), ctx_(ctx), renderer_(renderer), wake_event_(wake_event) {}

  void run(const DrawFn& draw) {
    for (;;) {
      const bool had_events = wait();
      due_ = never;
      // Without a quit of the app's own, SDL's quit closes the window.
      if (quit_ && !options_.on_quit) {
        ctx_.set_close_requested(true);
        quit_ = false;
      }
      const WindowFacts facts = window_facts(window_);
      if ((!facts.visible || facts.minimized) && frames_ > 0 && options_.while_hidden) {
        if (hidden_turn()) return;
        continue;
      }
      if (frame(draw, facts, had_events)) return;
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point never = Clock::time_point::max();

  void take_requests() {
    const double delay = ctx_.take_repaint_delay();
    if (std::isinf(delay)) return;
    const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    if (at < due_) due_ = at;
  }

  // Sleeps until input comes or a wanted frame is due; a wake-up from another thread only
  // brings its request in. Frames follow each other at most max_frame_rate a second.
  // True when input (not our own wake-ups) came.
  bool wait() {
    bool had_events = false;
    for (;;) {
      take_requests();
      Clock::time_point wake = due_;
      if (wake != never && wake < last_ + frame_gap_) wake = last_ + frame_gap_;
      const auto now = Clock::now();
      if (wake != never && now >= wake) return had_events;
      SDL_Event ev;
      bool have = false;
      if (wake == never) {
        have = SDL_WaitEvent(&ev) != 0;
      } else {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        have = SDL_WaitEventTimeout(&ev, static_cast<int>(std::max<std::int64_t>(1, ms))) != 0;
      }
      while (have) {
        if (ev.type != wake_event_) had_events = true;
        take_event(ev);
        have = SDL_PollEvent(&ev) != 0;
      }
      if ((had_events || quit_) && due_ > Clock::now()) due_ = Clock::now();
    }
  }

  void take_event(SDL_Event& ev) {
    ImGui::SetCurrentContext(ctx_.imgui());
    ImGui_ImplSDL2_ProcessEvent(&ev);
    // A close is offered to the app for one frame, which may cancel it. SDL's quit comes
    // from SIGINT and SIGTERM (and the system's end of the session): it ends the program as
    // the app's own quit does.
    if (ev.type == SDL_QUIT) quit_ = true;
    if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
        ev.window.windowID == SDL_GetWindowID(window_))
      ctx_.set_close_requested(true);
  }

  // The app's quit runs after the frame (or the hidden window's turn) that takes in what
  // came, so that frame still saves what it saves (the window's size).
  void quit_if_asked() {
    if (!quit_) return;
    quit_ = false;
    options_.on_quit();
  }

  void apply_commands(int fw, int fh) {
    for (ViewportCommand c : ctx_.take_commands()) {
      switch (c) {
        case ViewportCommand::Close: ctx_.set_close_requested(true); break;
        case ViewportCommand::CancelClose: ctx_.set_close_requested(false); break;
        case ViewportCommand::Hide: SDL_HideWindow(window_); break;
        case ViewportCommand::Show: SDL_ShowWindow(window_); break;
        case ViewportCommand::Focus: SDL_RaiseWindow(window_); break;
        case ViewportCommand::Minimize: SDL_MinimizeWindow(window_); break;
        case ViewportCommand::Maximize: SDL_MaximizeWindow(window_); break;
        case ViewportCommand::Restore: SDL_RestoreWindow(window_); break;
        case ViewportCommand::Screenshot:
          ctx_.deliver_screenshot(GlRenderer::read_framebuffer(fw, fh));
          ctx_.request_repaint();
          break;
        default:
          start_native_drag(window_, c);
          break;
      }
    }
  }

  // Nothing to see: the app takes in its events without drawing. True when the loop ends.
  bool hidden_turn() {
    options_.while_hidden();
    apply_commands(0, 0);
    quit_if_asked();
    return ctx_.close_requested();
  }

  // Draws one frame and shows it. True when the loop ends.
  bool frame(const DrawFn& draw, const WindowFacts& facts, bool had_events) {
    int w = 0, h = 0, fw = 0, fh = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GL_GetDrawableSize(window_, &fw, &fh);
    const float ppp = w > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f;
    renderer_.prepare(ctx_, ppp);
    ImGui::SetCurrentContext(ctx_.imgui());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    FrameInput input{ImVec2(static_cast<float>(w), static_cast<float>(h)), ppp, t};
    input.window = facts;
    // Redone whenever the size, the density or the maximised state changes.
    if (options_.frameless && options_.corner_radius > 0) {
      const int radius = input.window.maximized ? 0 : static_cast<int>(std::lround(options_.corner_radius * ppp));
      if (const WindowShape now{fw, fh, radius}; now != shape_) {
        shape_window(window_, now);
        shape_ = now;
      }
    }
    // Every close, the system's or one the app asked for, is offered to a frame first.
    const bool close_offered = ctx_.close_requested();
    ctx_.begin_frame(input);
    draw(ctx_);
    ImDrawData* data = ctx_.end_frame();
    renderer_.render(ctx_, data, fw, fh);
    apply_commands(fw, fh);
    SDL_GL_SwapWindow(window_);
    last_ = Clock::now();
    if (options_.on_frame) options_.on_frame();
    quit_if_asked();
    if (ctx_.close_requested()) {
      if (close_offered) return true;
      ctx_.request_repaint();
    }
    // A frame after input shows what the input changed (ImGui reports a click in the frame
    // that sees it); the first frames settle the window's size and hover.
    if (had_events || frames_ < 2) ctx_.request_repaint_after(1.0 / 60.0);
    ++frames_;
    return options_.max_frames && frames_ >= options_.max_frames;
  }

  const WindowOptions& options_;
  SDL_Window* window_;
  Context& ctx_;
  GlRenderer& renderer_;
  Uint32 wake_event_;
  const Clock::time_point start_ = Clock::now();
  const Clock::duration frame_gap_ =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / max_frame_rate));
  Clock::time_point due_ = start_;  // when the next frame is wanted; never: only on input
  Clock::time_point last_{};        // when the last frame was drawn (none yet: the epoch)
  unsigned frames_ = 0;
  WindowShape shape_;
  bool quit_ = false;
};

}  // namespace

tw::Status run_window(const WindowOptions& options, const std::function<void(Context&)>& setup, const DrawFn& draw) {
  SdlSession sdl;
  if (auto opened = open_window(options, sdl); !opened) return opened;

  Context ctx;
  ImGui::SetCurrentContext(ctx.imgui());
  if (!ImGui_ImplSDL2_InitForOpenGL(sdl.window, sdl.gl)) return tw::fail("start ImGui's SDL2 input");
  struct SdlInput {
    ~SdlInput() { ImGui_ImplSDL2_Shutdown(); }
  } sdl_input;
  auto renderer = GlRenderer::create(ctx);
  if (!renderer) return tw::fail(renderer.error().context("start the window's renderer"));
  setup(ctx);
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
  ConsoleQuit console_quit;
#endif
  struct ClearWaker {
    Context& ctx;
    ~ClearWaker() { ctx.set_repaint_waker(nullptr); }
  } clear_waker{ctx};

  FrameLoop(options, sdl.window, ctx, **renderer, wake_event).run(draw);
  if (options.before_close) options.before_close();
  renderer->reset();
  return {};
}

}  // namespace tarnwell::gui::runtime
