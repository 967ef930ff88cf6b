#pragma once
// The large circular connect control: a quiet disc while disconnected, an accent disc with
// a spinning arc while connecting, a brighter one with two pulsing halos while connected.
// It only paints; the caller senses the pointer and acts on clicks.
#include <cstdint>

#include "tarnwell/gui/color.h"
#include "tarnwell/gui/region.h"

namespace tarnwell::gui::components {

// A halo at the clock time t: it grows from 0.95 to 1.15 times its base radius every 2.2 s
// while its colour fades from 80 % to nothing.
struct Halo {
  float radius = 0;
  float width = 0;
  Color32 color;
};
Halo pulse_halo(float t, float base_radius, Color32 color);

// phase: 0 disconnected, 1 connecting, anything else connected.
void power_button(const Region& region, const Rect& rect, std::uint8_t phase, bool hovered);

}  // namespace tarnwell::gui::components
