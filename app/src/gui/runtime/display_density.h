#pragma once
// How the window learns the display's density. Called before the video subsystem starts.

namespace tarnwell::gui::runtime {

// On Windows: the process declares per-monitor (v2) DPI awareness, so the system draws the
// window's pixels unstretched, and SDL sizes windows in points and their drawables in
// pixels, so that drawable size over window size is the pixels per point. Elsewhere SDL
// reports that ratio already.
void declare_display_density_awareness();

}  // namespace tarnwell::gui::runtime
