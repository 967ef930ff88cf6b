#pragma once
// The home screen's two layouts as the frame places them: the wide body inside the content
// pane beside the sidebar (the pane of a 1120 × 760 window less its 28-point margins) and
// the compact body at 420 wide inside the compact page frame. Neither pane is a card
// page, so both draw at scale 1.
#include "scene.h"
#include "tarnwell/gui/screens/home.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::testing {

inline const ImVec2 home_pane_size{888, 722};
inline const ImVec2 home_compact_size{420, 920};

inline void home_wide_step(App& app, Region& region) {
  const Rect pane = region.max_rect();
  region.painter().rect_filled(pane, 0, palette()[32]);
  Region body = region.child(pane.shrink(28, 28, 28, 28), region.clip_rect());
  screens::home::show(pane, app.screen, app, body);
}

inline void home_compact_step(App& app, Region& region) {
  const Rect page = region.max_rect();
  region.painter().rect_filled(page, 0, palette()[32]);
  Region body = region.child(page.shrink(20, 20, 16, 20), region.clip_rect());
  screens::home::show_compact(app, body);
}

inline SceneOptions wide_options(SceneOptions o = {}) {
  o.size = home_pane_size;
  return o;
}
inline SceneOptions compact_options(SceneOptions o = {}) {
  o.size = home_compact_size;
  return o;
}

}  // namespace tarnwell::gui::testing
