/*
 * Paints the shared decorations of the widgets: shadows, cards, badges, gradients, discs and the
 * fades of scroll areas. Simple shapes go straight to the painter, while gradients and fades are
 * built as meshes with a colour at each vertex and blended in between. Building a mesh is kept
 * apart from painting it, so the geometry can be had without drawing. Colours are treated as
 * premultiplied: fading one scales all four channels together.
 */
#include "tarnwell/gui/widgets/painters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/icons.h"

namespace tarnwell::gui::widgets {

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// Clamped before the cast, so 300 becomes 255 and -3 becomes 0 instead of wrapping.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// c × a / 255 per channel, rounded: a colour scaled by a coverage or opacity byte.
Color32 scale_by(Color32 c, unsigned a) {
  // Adding 127 rounds to the nearest value: 200 at 128 is 100.39 and gives 100. A factor of 255
  // returns the byte unchanged and 0 clears it.
  auto m = [a](std::uint8_t x) { return static_cast<std::uint8_t>((x * a + 127) / 255); };
  return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

Color32 mix(Color32 lo, Color32 hi, float f) {
  auto m = [f](std::uint8_t a, std::uint8_t b) {
    return channel(static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * f);
  };
  return {m(lo.r, hi.r), m(lo.g, hi.g), m(lo.b, hi.b), m(lo.a, hi.a)};
}

// With y pointing down, the result is positive when b is turned clockwise from a on screen: (1, 0)
// and (0, 1) give 1. The clipping below relies on this sign.
float cross(ImVec2 a, ImVec2 b) { return a.x * b.y - a.y * b.x; }
ImVec2 sub(ImVec2 a, ImVec2 b) { return {a.x - b.x, a.y - b.y}; }

// Our scroll areas clip their content at the inner rectangle itself.
constexpr float clip_rect_margin = 0.0f;

}  // namespace

// Negative radii become 0 and halves round up, so 12.5 gives 13.
float whole_radius(float radius) { return std::clamp(std::round(radius), 0.0f, 255.0f); }

// The offset of 2 points stays the same at each UI scale; only the blur grows with it.
void paint_shadow(const Painter& painter, const Rect& rect, float corner_radius) {
  const Rect moved{{rect.min.x, rect.min.y + 2}, {rect.max.x, rect.max.y + 2}};
  painter.rect_blurred(moved, whole_radius(corner_radius), std::min(6.0f * ui_scale(), 255.0f), palette()[36]);
}

void accent_glow(const Painter& painter, const Rect& rect, float corner_radius) {
  const float s = ui_scale();
  // The offset is held to the range of a signed byte and the blur to that of an unsigned one. At
  // scale 1 they are 12 and 32; at scale 11 the offset of 132 is cut to 127.
  const float dy = std::clamp(12 * s, -128.0f, 127.0f);
  const float blur = std::clamp(32 * s, 0.0f, 255.0f);
  painter.rect_blurred(Rect{{rect.min.x, rect.min.y + dy}, {rect.max.x, rect.max.y + dy}}, corner_radius, blur,
                       palette()[38]);
}

// Painted from back to front: the fill hides the inner part of the shadow, and the border goes on
// top of the fill.
void card(const Painter& painter, const Rect& rect, float corner_radius) {
  const Palette& p = palette();
  const float r = whole_radius(corner_radius);
  paint_shadow(painter, rect, r);
  painter.rect_filled(rect, r, p[29]);
  painter.rect_stroke(rect, r, 1, p[16]);
}

void icon_badge(const Region& region, const Rect& rect, ChipStyle style, std::string_view icon_name, float icon_size,
                float corner_radius) {
  const Palette& p = palette();
  // The neutral pair stands for each style not named in the switch, so Warning, Outline and
  // AccentStrong badges look neutral here, unlike the chips of those styles.
  std::size_t fill = 18, ink = 12;
  switch (style) {
    case ChipStyle::Accent: fill = 6, ink = 0; break;
    case ChipStyle::Success: fill = 21, ink = 22; break;
    case ChipStyle::Danger: fill = 27, ink = 28; break;
    default: break;
  }
  region.painter().rect_filled(rect, whole_radius(corner_radius), p[fill]);
  const ImVec2 c = rect.center();
  const float h = icon_size / 2;
  icon(region, icon_name, Rect{{c.x - h, c.y - h}, {c.x + h, c.y + h}}, p[ink]);
}

// Lets the painter tessellate the rounded rectangle, then recolours each vertex by its place along
// the diagonal from top left to bottom right. The soft edge survives because the coverage is
// multiplied back in.
Mesh gradient_mesh(const Painter& painter, const Rect& rect, float corner_radius) {
  Mesh m;
  painter.tessellate_rounded_rect(rect, whole_radius(corner_radius), m.vertices, m.indices);
  const Palette& p = palette();
  const Color32 start = p[34], end = p[35];
  const ImVec2 c = rect.center();
  constexpr float k = 0.70710677f;
  // The length of the rectangle projected on the 45-degree direction, which puts the top left
  // corner at t = 0 and the bottom right at 1. For 100 by 50 it is about 106, and the top right
  // corner gets 17.7 / 106 + 0.5 = 0.67.
  const float d = (rect.width() + rect.height()) * k;
  for (MeshVertex& v : m.vertices) {
    const float t = d > 0 ? std::clamp(((v.pos.x - c.x) * k + (v.pos.y - c.y) * k) / d + 0.5f, 0.0f, 1.0f) : 0.0f;
    v.color = scale_by(mix(start, end, t), v.color.a);  // the tessellation's alpha is the coverage
  }
  return m;
}

void paint_gradient(const Region& /*region*/, const Painter& painter, const Rect& rect, float corner_radius) {
  const Mesh m = gradient_mesh(painter, rect, corner_radius);
  painter.mesh(m.vertices, m.indices);
}

// Approximates the part of a circle that lies inside a rounded rectangle. The circle becomes a
// polygon of 96 points, which is cut in turn by each edge of the rectangle's outline. The result
// is empty when the two do not overlap.
std::vector<ImVec2> round_path_points(const Rect& rect, float corner_radius, float cx, float cy, float radius) {
  std::vector<ImVec2> poly;
  poly.reserve(96);
  for (int i = 0; i < 96; ++i) {
    const float a = static_cast<float>(i) / 96.0f * 2 * pi;
    poly.push_back({cx + std::cos(a) * radius, cy + std::sin(a) * radius});
  }
  // Limited to half the shorter side so that the arcs cannot overlap, and to 0 for a negative
  // radius or an inverted rectangle.
  const float r = std::max(0.0f, std::min({corner_radius, rect.width() / 2, rect.height() / 2}));
  const ImVec2 centres[4] = {{rect.max.x - r, rect.min.y + r},
                             {rect.max.x - r, rect.max.y - r},
                             {rect.min.x + r, rect.max.y - r},
                             {rect.min.x + r, rect.min.y + r}};
  std::vector<ImVec2> outline;
  outline.reserve(44);
  for (int corner = 0; corner < 4; ++corner) {
    // The arcs run top right, bottom right, bottom left, top left, each through 90 degrees in 11
    // points. This makes 44 points clockwise on screen; the inside test depends on that direction.
    const float a0 = -pi / 2 + static_cast<float>(corner) * pi / 2;
    for (int i = 0; i <= 10; ++i) {
      const float a = a0 + static_cast<float>(i) * (pi / 20);  // every 9 degrees
      outline.push_back({centres[corner].x + std::cos(a) * r, centres[corner].y + std::sin(a) * r});
    }
  }
  // Sutherland–Hodgman against each edge of the clockwise outline.
  std::vector<ImVec2> next;
  for (std::size_t e = 0; e < outline.size() && !poly.empty(); ++e) {
    // The modulo joins the last point to the first. With a corner radius of 0 the 11 points of a
    // corner coincide, and the length check below skips the edges between them.
    const ImVec2 a = outline[e], b = outline[(e + 1) % outline.size()];
    const ImVec2 edge = sub(b, a);
    // Where the radius is half a side, two arcs meet and the edge between them has no
    // length; rounding leaves it a random direction that would cut everything away.
    if (std::hypot(edge.x, edge.y) < 1e-3f) continue;
    auto inside = [&](ImVec2 q) { return cross(edge, sub(q, a)) >= 0; };
    auto crossing = [&](ImVec2 from, ImVec2 to) {
      const ImVec2 d = sub(to, from);
      const float denom = cross(edge, d);
      // A segment almost parallel to the edge has no dependable crossing, so its end point is used
      // rather than dividing by nearly zero.
      if (std::fabs(denom) < 1e-6f) return to;
      // Solves for the place where the segment meets the line of the edge. With a at the origin,
      // edge (10, 0) and a segment from (3, -2) to (3, 2), denom is 40 and the cross product -20,
      // so t = 0.5 and the crossing is (3, 0).
      const float t = -cross(edge, sub(from, a)) / denom;
      return ImVec2{from.x + d.x * t, from.y + d.y * t};
    };
    next.clear();
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const ImVec2 cur = poly[i], prev = poly[(i + poly.size() - 1) % poly.size()];
      const bool cur_in = inside(cur), prev_in = inside(prev);
      // On entering, the crossing is added before the current point; on leaving, only the crossing
      // is added; a segment wholly outside adds nothing. This keeps the points in order for the
      // next edge.
      if (cur_in) {
        if (!prev_in) next.push_back(crossing(prev, cur));
        next.push_back(cur);
      } else if (prev_in) {
        next.push_back(crossing(prev, cur));
      }
    }
    poly.swap(next);
  }
  // Fewer than three points enclose no area, so callers get an empty list.
  if (poly.size() < 3) poly.clear();
  return poly;
}

void paint_round_path(const Painter& painter, const Rect& rect, float corner_radius, float cx, float cy, float radius,
                      Color32 color) {
  const auto points = round_path_points(rect, corner_radius, cx, cy, radius);
  // A circle cut by a convex outline stays convex.
  if (points.size() >= 3) painter.convex_filled(points, color);
}

// The gradient spreads from a point 0.4 radii above the centre, and distance is divided by that to
// the farthest corner of the surrounding square. For a radius of 100 that corner is about 172
// away, so the centre lies at 40 / 172 = 0.23 and the bottom of the disc at 140 / 172 = 0.81.
// Stops beyond that are not fully reached within the disc.
Color32 radial_color(ImVec2 point, float cx, float cy, float radius, const RadialStops& stops) {
  const ImVec2 focal{cx, cy - 0.4f * radius};
  float dmax = 0;
  for (ImVec2 corner : {ImVec2{cx - radius, cy - radius}, ImVec2{cx + radius, cy - radius},
                        ImVec2{cx - radius, cy + radius}, ImVec2{cx + radius, cy + radius}})
    dmax = std::max(dmax, std::hypot(corner.x - focal.x, corner.y - focal.y));
  const float dist = dmax > 0 ? std::hypot(point.x - focal.x, point.y - focal.y) / dmax : 0.0f;
  const auto& [s0, s1, s2] = stops;
  auto between = [dist](const GradientStop& lo, const GradientStop& hi) {
    // The lower limit on the divisor lets two stops share a position, which gives a hard change of
    // colour instead of a division by zero.
    const float f = std::clamp((dist - lo.position) / std::max(hi.position - lo.position, 1e-6f), 0.0f, 1.0f);
    return mix(lo.color, hi.color, f);
  };
  // These tests expect the stops in ascending order of position.
  if (dist < s0.position) return s0.color;
  if (dist <= s1.position) return between(s0, s1);
  if (dist <= s2.position) return between(s1, s2);
  return s2.color;
}

// Builds a fan around the centre and 28 bands between 29 rings of 120 points, 3481 vertices in
// all. Many rings are needed because the colour is computed at vertices only and blended linearly
// between them.
Mesh radial_disc_mesh(float cx, float cy, float radius, const RadialStops& stops) {
  constexpr int rings = 29, per_ring = 120;
  Mesh m;
  m.vertices.reserve(1 + rings * per_ring);
  m.indices.reserve(per_ring * 3 + (rings - 1) * per_ring * 6);
  m.vertices.push_back({{cx, cy}, radial_color({cx, cy}, cx, cy, radius, stops)});
  for (int k = 1; k <= rings; ++k) {
    // Even steps up to ring 27, then two rings half a point either side of the true edge. For a
    // radius of 56 the last three lie at 54, 55.5 and 56.5.
    const float rr = k <= 27 ? radius * static_cast<float>(k) / 28.0f : k == 28 ? radius - 0.5f : radius + 0.5f;
    for (int j = 0; j < per_ring; ++j) {
      const float a = static_cast<float>(j) / per_ring * 2 * pi;
      const ImVec2 pos{cx + std::cos(a) * rr, cy + std::sin(a) * rr};
      Color32 c = radial_color(pos, cx, cy, radius, stops);
      if (k == rings) c = scale_by(c, 0);  // the outermost ring is the anti-aliased rim
      m.vertices.push_back({pos, c});
    }
  }
  // Vertex 0 is the centre, hence the 1. The modulo closes each ring: j = 120 refers to the same
  // vertex as j = 0.
  auto ring = [](int k, int j) { return static_cast<std::uint32_t>(1 + (k - 1) * per_ring + j % per_ring); };
  for (int j = 0; j < per_ring; ++j) m.indices.insert(m.indices.end(), {0, ring(1, j), ring(1, j + 1)});
  for (int k = 1; k < rings; ++k)
    for (int j = 0; j < per_ring; ++j)
      m.indices.insert(m.indices.end(), {ring(k, j), ring(k + 1, j), ring(k, j + 1), ring(k, j + 1), ring(k + 1, j),
                                         ring(k + 1, j + 1)});
  return m;
}

void paint_radial_disc(const Painter& painter, float cx, float cy, float radius, const RadialStops& stops) {
  const Mesh m = radial_disc_mesh(cx, cy, radius, stops);
  painter.mesh(m.vertices, m.indices);
}

// Lights the bars below level: 2 lights the first two, 0 or less none, 4 or more all. Bars are 3
// wide at steps of 5 and grow upward from the baseline.
void signal_bars(const Region& region, float left, float baseline, int level) {
  const Palette& p = palette();
  const float s = ui_scale();
  constexpr float heights[4] = {6, 9, 12, 14};
  for (int i = 0; i < 4; ++i) {
    const float x = left + 5 * s * static_cast<float>(i);
    const Rect bar{{x, baseline - heights[i] * s}, {x + 3 * s, baseline}};
    region.painter().rect_filled(bar, 1, level > i ? p[20] : p[16]);
  }
}

StyledText eyebrow(std::string_view text) {
  const float size = 11 * ui_scale();
  return StyledText(to_upper_utf8(text), FontFamily::Jk700, size, palette()[14], 0.1f * size);
}

// Only builds the mesh. The direction names the side where the colour is full; the opposite side
// is transparent, and blending across the quad makes the fade.
Mesh paint_fade_quad(const Rect& rect, FadeDirection direction, Color32 color) {
  // Corners: top-left, top-right, bottom-left, bottom-right.
  bool lit[4] = {};
  switch (direction) {
    case FadeDirection::Left: lit[0] = lit[2] = true; break;
    case FadeDirection::Right: lit[1] = lit[3] = true; break;
    case FadeDirection::Top: lit[0] = lit[1] = true; break;
    case FadeDirection::Bottom: lit[2] = lit[3] = true; break;
  }
  const ImVec2 corners[4] = {rect.min, {rect.max.x, rect.min.y}, {rect.min.x, rect.max.y}, rect.max};
  Mesh m;
  for (int i = 0; i < 4; ++i) m.vertices.push_back({corners[i], lit[i] ? color : Color32::transparent()});
  m.indices = {0, 1, 2, 2, 1, 3};
  return m;
}

// Finds the colour seen behind the content by stacking the fills from the last to the first, with
// later entries on top. It stops once the result is opaque, and stays partly transparent if no
// fill closes it.
Color32 frame_background(std::span<const std::optional<Color32>> frame_fills) {
  Color32 gathered = Color32::transparent();
  for (auto it = frame_fills.rbegin(); it != frame_fills.rend() && gathered.a < 255; ++it) {
    if (!*it) continue;
    // A fill shows only through what is still open: with 128 gathered, opaque white adds 127 and
    // the total reaches 255.
    const Color32 under = scale_by(**it, 255u - gathered.a);
    auto add = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::min(255, a + b)); };
    gathered = {add(gathered.r, under.r), add(gathered.g, under.g), add(gathered.b, under.b), add(gathered.a, under.a)};
  }
  return gathered;
}

// Returns up to four quads, one for each side with content hidden beyond it, coloured like the
// background so that content seems to sink into it.
std::vector<Mesh> scroll_fades(const ScrollOutput& area, const Rect& clip, Color32 background) {
  std::vector<Mesh> out;
  const float strength = scroll_style.fade_strength, length = scroll_style.fade_length;
  if (strength <= 0 || length <= 0) return out;
  const float g = clip_rect_margin;
  const Rect v = area.inner_rect.intersect(clip).shrink(-g, -g, -g, -g);
  auto fade = [&](float hidden, const Rect& r, FadeDirection d) {
    if (hidden <= 0) return;
    // The fade grows with the hidden distance: half a fade length hidden gives half the strength,
    // and from a full length on it stays constant.
    const float f = strength * std::min(1.0f, hidden / length);
    auto m = [f](std::uint8_t x) { return static_cast<std::uint8_t>(std::min(255.0f, x * f + 0.5f)); };
    out.push_back(paint_fade_quad(r, d, {m(background.r), m(background.g), m(background.b), m(background.a)}));
  };
  const Rect& inner = area.inner_rect;
  fade(area.offset.y, {v.min, {v.max.x, v.min.y + length}}, FadeDirection::Top);
  // What remains below the view: content of 500 in a view of 200, scrolled by 100, leaves 200.
  // Content shorter than the view gives a negative number and no fade.
  fade(area.content_size.y - inner.height() - area.offset.y, {{v.min.x, v.max.y - length}, v.max},
       FadeDirection::Bottom);
  fade(area.offset.x, {v.min, {v.min.x + length, v.max.y}}, FadeDirection::Left);
  fade(area.content_size.x - inner.width() - area.offset.x, {{v.max.x - length, v.min.y}, v.max},
       FadeDirection::Right);
  return out;
}

ScrollOutput fading_scroll_area(const Region& region, const Rect& rect, ImGuiID id, ScrollOptions options,
                                const std::function<void(Region&)>& body) {
  if (scroll_style.fade_strength > 0) {
    const Color32 background = frame_background(region.frame_fills());
    const Rect clip = region.clip_rect();
    // Background and clip are captured by value because the overlay receives only a painter and
    // the scroll result. The caller's overlay is moved into the new one before being replaced, and
    // runs first so that the fades lie over it.
    options.overlay = [background, clip, own = std::move(options.overlay)](const Painter& painter,
                                                                           const ScrollOutput& area) {
      if (own) own(painter, area);
      for (const Mesh& m : scroll_fades(area, clip, background)) painter.mesh(m.vertices, m.indices);
    };
  }
  return region.scroll_area(rect, id, options, body);
}

}  // namespace tarnwell::gui::widgets
