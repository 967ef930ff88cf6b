#pragma once
// Toasts: short messages at the bottom centre of the window, 3.5 s each (App::toast keeps
// at most three).
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "tarnwell/gui/region.h"

namespace tarnwell::gui {

using ToastClock = std::chrono::steady_clock;

struct Toast {
  std::string text;  // already translated
  ToastClock::time_point created;
};

inline constexpr std::chrono::milliseconds toast_life{3500};
// Height of the compact layout's tab bar, which raises the toasts when shown.
inline constexpr float toast_tab_bar_height = 68;

// The application's toast list, oldest first.
using ToastList = std::deque<Toast>;

// Age in seconds; 0 for a toast created in the future.
float toast_age(const Toast& toast, ToastClock::time_point now);
// Opacity by age: in over 0.15 s, full until 3.1 s, out until 3.5 s.
float toast_opacity(float age);

// Removes every toast whose age reached 3.5 s; the others keep their order.
void expire_toasts(ToastList& toasts, ToastClock::time_point now = ToastClock::now());

// Where each toast's pill lies, newest first, as drawn.
struct ToastPlacement {
  Rect pill;
  float opacity = 0;
};

// Paints the toasts over the window rectangle on the tooltip layer, above the tab bar
// when its height is given, and asks for the next frame within 50 ms while any exists.
std::vector<ToastPlacement> draw_toasts(Context& ctx, const ToastList& toasts, const Rect& window, float tab_bar_height,
                                        ToastClock::time_point now = ToastClock::now());

}  // namespace tarnwell::gui
