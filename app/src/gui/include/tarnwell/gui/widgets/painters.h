#pragma once
// Surfaces and small graphics the screens are made of: the soft card and its shadow,
// icon badges, the brand gradient, discs clipped to cards and radial-gradient discs,
// signal bars, eyebrow texts and scroll areas whose hidden edges fade out.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarnwell/gui/color.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/widgets/chip_style.h"

namespace tarnwell::gui::widgets {

// A coloured triangle mesh for Painter::mesh.
struct Mesh {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
};

struct GradientStop {
  float position = 0;
  Color32 color;  // premultiplied
};
using RadialStops = std::array<GradientStop, 3>;

// Corner radii are whole points within 0..255.
float whole_radius(float radius);

void paint_shadow(const Painter& painter, const Rect& rect, float corner_radius);
// The soft glow under accent surfaces (buttons, selected cards, badges): the shape moved
// 12 points down, blurred by 32, in the glow colour; the radius is used as given.
void accent_glow(const Painter& painter, const Rect& rect, float corner_radius);
void card(const Painter& painter, const Rect& rect, float corner_radius);
void icon_badge(const Region& region, const Rect& rect, ChipStyle style, std::string_view icon_name, float icon_size,
                float corner_radius);

// The brand gradient over a rounded rectangle, from its top-left to its bottom-right corner.
Mesh gradient_mesh(const Painter& painter, const Rect& rect, float corner_radius);
void paint_gradient(const Region& region, const Painter& painter, const Rect& rect, float corner_radius);

// The outline of a circle (96 points) cut to a rounded rectangle; empty when less than a
// triangle remains.
std::vector<ImVec2> round_path_points(const Rect& rect, float corner_radius, float cx, float cy, float radius);
void paint_round_path(const Painter& painter, const Rect& rect, float corner_radius, float cx, float cy, float radius,
                      Color32 color);

// The colour of a disc with the focal point 30 % down its bounding square at a point.
Color32 radial_color(ImVec2 point, float cx, float cy, float radius, const RadialStops& stops);
Mesh radial_disc_mesh(float cx, float cy, float radius, const RadialStops& stops);
void paint_radial_disc(const Painter& painter, float cx, float cy, float radius, const RadialStops& stops);

// Four bars standing on the baseline; level 0..4 of them are green.
void signal_bars(const Region& region, float left, float baseline, int level);

StyledText eyebrow(std::string_view text);

// Where a fade quad's colour sits.
enum class FadeDirection : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };
Mesh paint_fade_quad(const Rect& rect, FadeDirection direction, Color32 color);

// The colour behind a region: the fills of its frames composited from the innermost out
// until opaque.
Color32 frame_background(std::span<const std::optional<Color32>> frame_fills);
// The fades over the hidden edges of a scroll area seen through a clip rectangle.
std::vector<Mesh> scroll_fades(const ScrollOutput& area, const Rect& clip, Color32 background);

// A scroll area whose edges fade into the background where content is hidden.
ScrollOutput fading_scroll_area(const Region& region, const Rect& rect, ImGuiID id, ScrollOptions options,
                                const std::function<void(Region&)>& body);

}  // namespace tarnwell::gui::widgets
