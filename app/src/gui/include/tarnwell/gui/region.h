#pragma once
// A region: the part of the window a drawing function is given, with its rectangle, its
// top-down layout cursor, its clip rectangle and its painter.
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <vector>
#include <string_view>

#include <imgui.h>

#include "tarnwell/gui/color.h"
#include "tarnwell/gui/context.h"
#include "tarnwell/gui/text/layout.h"

// ImGui's point type compares member by member (found by lookup in the global namespace).
inline bool operator==(const ImVec2& a, const ImVec2& b) { return a.x == b.x && a.y == b.y; }

namespace tarnwell::gui {

struct Rect {
  ImVec2 min{0, 0}, max{0, 0};

  static Rect from_min_size(ImVec2 min, ImVec2 size) { return {min, {min.x + size.x, min.y + size.y}}; }
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  ImVec2 size() const { return {width(), height()}; }
  ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  bool contains(ImVec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  Rect intersect(const Rect& o) const;
  Rect shrink(float left, float right, float top, float bottom) const {
    return {{min.x + left, min.y + top}, {max.x - right, max.y - bottom}};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct MeshVertex {
  ImVec2 pos;
  Color32 color;  // premultiplied
};

// Painter shapes in points with premultiplied colours, clipped to the painter's rectangle.
class Painter {
 public:
  Painter(Context& ctx, ImDrawList* list, Rect clip) : ctx_(&ctx), list_(list), clip_(clip) {}

  Context& ctx() const { return *ctx_; }
  ImDrawList* draw_list() const { return list_; }
  const Rect& clip_rect() const { return clip_; }
  Painter with_clip(const Rect& clip) const { return Painter(*ctx_, list_, clip_.intersect(clip)); }
  Painter on_layer(ImDrawList* list) const { return Painter(*ctx_, list, clip_); }

  void rect_filled(const Rect& r, float radius, Color32 fill, ImDrawFlags corners = ImDrawFlags_RoundCornersAll) const;
  // The stroke lies inside the rectangle's edge.
  void rect_stroke(const Rect& r, float radius, float width, Color32 stroke,
                   ImDrawFlags corners = ImDrawFlags_RoundCornersAll) const;
  void circle_filled(ImVec2 c, float radius, Color32 fill) const;
  void circle_stroke(ImVec2 c, float radius, float width, Color32 stroke) const;
  void line_segment(ImVec2 a, ImVec2 b, float width, Color32 stroke) const;
  void polyline(std::span<const ImVec2> points, bool closed, float width, Color32 stroke) const;
  // A convex closed path, filled.
  void convex_filled(std::span<const ImVec2> points, Color32 fill) const;
  // A filled rounded rectangle tessellated with ImGui's anti-aliasing fringe, as a mesh of
  // white whose alpha is the coverage; callers recolour it (gradients) and add it back.
  void tessellate_rounded_rect(const Rect& r, float radius, std::vector<MeshVertex>& vertices,
                               std::vector<std::uint32_t>& indices) const;
  // A rounded rectangle whose edges fade out over blur points, centred on its outline.
  void rect_blurred(const Rect& r, float radius, float blur, Color32 fill) const;
  // Coloured triangles without texture. Vertices with alpha 0 take the colour of a
  // neighbour, so a fade to transparent does not darken on the way (ImGui interpolates
  // straight colours).
  void mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices) const;
  // An image texture stretched over the rectangle, its colours multiplied by the tint,
  // its corners rounded by radius.
  void image(const TextureHandle& texture, const Rect& r, Color32 tint = Color32::white(), float radius = 0) const;
  // Paints a galley with its top-left origin at pos; colour replaces the sections' colours when given.
  void galley(ImVec2 pos, const text::Galley& galley, std::optional<Color32> color = std::nullopt) const;

 private:
  void push_clip() const;
  void pop_clip() const;
  Context* ctx_;
  ImDrawList* list_;
  Rect clip_;
};

// What a region learns about an allocated area.
struct Response {
  Rect rect;
  ImGuiID id = 0;
  bool hovered = false;
  bool clicked = false;         // primary button pressed and released on it
  bool double_clicked = false;  // primary button, second click
  bool drag_started = false;    // primary button went down on it (drag senses)
  bool dragged = false;         // held and moved past the drag threshold
  bool held = false;
};

enum class Sense : std::uint8_t { Hover, Click, Drag, ClickAndDrag };

// A frameless text field drawn by ImGui with the theme's fonts.
struct TextEditOptions {
  std::string hint;
  bool password = false;
  bool multiline = false;
  FontId font{14.0f, FontFamily::Proportional};
  Color32 text_color = Color32::white();
  Color32 hint_color = Color32::premultiplied(128, 128, 128, 255);
  bool request_focus = false;
};

struct TextEditResponse {
  Rect rect;
  bool changed = false;     // the text was edited this frame
  bool has_focus = false;
  bool lost_focus = false;  // with Enter held this frame: a single-line submit
  bool enter_pressed = false;
};

// What the pointer does with a scroll area: nothing (at rest), is over it (active), is
// over its bar or drags the handle (the bar grows to full width), drags the handle.
struct ScrollBarInput {
  bool area_hovered = false;
  bool bar_hovered = false;
  bool dragging = false;
  float grow = 0;  // 0..1: floating width to full bar width
};

// A vertical scroll bar as drawn: its track, its handle and their opacities.
struct ScrollBarLook {
  Rect track, handle;
  float background_opacity = 0, handle_opacity = 0;
};

// The bar for an area showing visible of content points at offset; none when everything fits.
std::optional<ScrollBarLook> scroll_bar_look(const ScrollStyle& style, const Rect& area, float content_height,
                                             float offset, const ScrollBarInput& input);
// Width the bar takes from the content: nothing for floating bars beyond their allocation.
float scroll_bar_allocated_width(const ScrollStyle& style);

struct ScrollOutput {
  ImGuiID id = 0;
  ImVec2 offset{0, 0};
  ImVec2 content_size{0, 0};
  Rect inner_rect;
};

struct ScrollOptions {
  bool vertical = true;
  bool horizontal = false;
  std::optional<float> scroll_to_y;  // sets the offset before the body is drawn
  // Painted over the body once its offset and sizes are known, with the clip of the
  // region that holds the area (the fades over hidden content).
  std::function<void(const Painter&, const ScrollOutput&)> overlay;
};

class Region {
 public:
  Region(Context& ctx, Rect max_rect, ImDrawList* list);

  Context& ctx() const { return *ctx_; }
  const Rect& max_rect() const { return max_rect_; }
  const Rect& clip_rect() const { return painter_.clip_rect(); }
  const Painter& painter() const { return painter_; }
  ImVec2 cursor() const { return cursor_; }
  float available_width() const { return max_rect_.max.x - cursor_.x; }
  // Height allocated so far below the region's top.
  float used_height() const { return cursor_.y - max_rect_.min.y; }

  // Takes the next size from the top-down layout, left-aligned; moves the cursor below it.
  Response allocate_exact_size(ImVec2 size, Sense sense);
  void add_space(float points) { cursor_.y += points; }
  // Senses the pointer on an area under an id without moving the cursor.
  Response interact(const Rect& rect, ImGuiID id, Sense sense) const;
  // True while the text field of this id holds the keyboard focus.
  bool text_edit_focused(ImGuiID id) const;
  // A text field over the rectangle; a single-line one centres its row in it.
  TextEditResponse text_edit(const Rect& rect, ImGuiID id, std::string& text, const TextEditOptions& options) const;
  // A scrolling area over the rectangle; body draws into a region whose height grows
  // with what it allocates.
  ScrollOutput scroll_area(const Rect& rect, ImGuiID id, const ScrollOptions& options,
                           const std::function<void(Region&)>& body) const;
  // A child region over a part of this one, clipped to it, or to the given clip (within
  // this region's) where what it paints may spill over its rectangle (glows, halos).
  Region child(const Rect& rect) const;
  // The same inside a frame with the given fill (none: a frame without a fill).
  Region framed_child(const Rect& rect, std::optional<Color32> fill) const;
  // Fills of the frames this region lies in, outermost first; child and scroll regions
  // inherit them.
  const std::vector<std::optional<Color32>>& frame_fills() const { return frames_; }
  Region child(const Rect& rect, const Rect& clip) const;
  // The automatic id of the next control that takes none: the region's own id and a count
  // of the ids handed out so far, stable from frame to frame while the layout is.
  ImGuiID auto_id() const;
  // The next auto_id() gives this id instead (the count still advances, so the ids after
  // it stay): a control a widget draws gets a fixed name that keyboard focus and
  // automation find whatever is drawn before it.
  void name_next(ImGuiID id) const { next_name_ = id; }

 private:
  void scroll_bar(const Rect& area, ImGuiID id, float content_height, float offset) const;
  void restyle_text_cursor(ImDrawList& list, ImU32 text_col) const;
  Context* ctx_;
  Rect max_rect_;
  ImVec2 cursor_;
  Painter painter_;
  std::vector<std::optional<Color32>> frames_;
  ImGuiID id_seed_;
  mutable std::uint32_t ids_given_ = 0;
  mutable ImGuiID next_name_ = 0;
};

}  // namespace tarnwell::gui
