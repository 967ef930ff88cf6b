/*
 * Installs the theme on a context, then an icon painter that wraps the painter's context, clip
 * rectangle and draw list in a temporary Region.
 */
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/runner.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/icons.h"

namespace tarnwell::gui::runner {

void install_visuals(Context& ctx) {
  install_theme(ctx);
  ctx.set_icon_painter([](const Painter& p, std::string_view name, const Rect& square, Color32 tint) {
    Region r(p.ctx(), p.clip_rect(), p.draw_list());
    widgets::icon(r, name, square, tint);
  });
}

}  // namespace tarnwell::gui::runner
