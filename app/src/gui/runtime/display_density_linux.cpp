#include "display_density.h"

namespace tarnwell::gui::runtime {

// X11 and Wayland windows report their drawable in pixels without being asked.
void declare_display_density_awareness() {}

}  // namespace tarnwell::gui::runtime
