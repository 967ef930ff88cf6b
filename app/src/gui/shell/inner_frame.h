#pragma once
// A frame without fill around a body: it spans a width from the region's cursor, insets
// the body by its margins and takes the body's height plus the margins from the region.
#include <algorithm>
#include <functional>

#include "tarnwell/gui/region.h"

namespace tarnwell::gui::shell {

inline void inner_frame(Region& region, float width, float left, float right, float top, float bottom,
                        const std::function<void(Region&)>& body) {
  const ImVec2 at = region.cursor();
  const float inner_left = at.x + left, inner_top = at.y + top;
  const Rect inner{{inner_left, inner_top},
                   {std::max(inner_left, at.x + width - right), std::max(inner_top, region.max_rect().max.y - bottom)}};
  // Clipped as the region is, not to the margins: glows and shadows may reach into them.
  Region content = region.child(inner, region.clip_rect());
  body(content);
  region.allocate_exact_size({width, top + content.used_height() + bottom}, Sense::Hover);
}

}  // namespace tarnwell::gui::shell
