#pragma once
// A desktop window: SDL2 with an OpenGL 3.3 core context, ImGui's SDL2 input backend and
// our renderer. Runs frames until the window is closed.
#include <functional>
#include <string>

#include "tarnwell/gui/runtime/offscreen.h"
#include "tw/result.h"

namespace tarnwell::gui::runtime {

struct WindowOptions {
  std::string title = "Tarnwell";
  std::string app_id;  // the desktop's class of the window (X11 WM_CLASS, Wayland app id); empty: SDL's
  int width = 960, height = 600;  // points
  bool resizable = true;
  bool frameless = false;  // no system title bar; the app draws its own and moves the window
  // The radius in points of the frameless body's corners; where the system would fill the
  // clear corners black (Windows) the window is cut to that shape, square while maximised.
  float corner_radius = 0;
  int min_width = 0, min_height = 0;
  bool centered = true;  // else the system places it
  // A window larger than the usable part of its display is made to fit it, never below
  // the minimum size.
  bool fit_work_area = false;
  // Ends the loop after this many frames (0 = run until closed); for smoke runs.
  unsigned max_frames = 0;
  // Runs once the loop has ended, while the context still exists.
  std::function<void()> before_close;
  // Runs instead of a frame while the window is hidden or minimised, when input, a
  // wake-up or a timed request comes: nothing is drawn, the app takes in its events.
  std::function<void()> while_hidden;
  // SIGINT, SIGTERM or the session's end asked the program to quit.
  std::function<void()> on_quit;
  // After each frame drawn (the benchmark counts them).
  std::function<void()> on_frame;
};

// Frames follow each other at most this often while something moves.
inline constexpr double max_frame_rate = 30.0;

// True when a display is there to open a window on.
bool display_available();

// Creates the window and its context, calls setup once and then draw once per frame.
tw::Status run_window(const WindowOptions& options, const std::function<void(Context&)>& setup, const DrawFn& draw);

}  // namespace tarnwell::gui::runtime
