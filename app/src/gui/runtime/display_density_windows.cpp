/*
 * Sets SDL's two Windows DPI hints, which SDL reads as its video subsystem starts.
 */
#include <SDL.h>

#include "display_density.h"

namespace tarnwell::gui::runtime {

void declare_display_density_awareness() {
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
}

}  // namespace tarnwell::gui::runtime
