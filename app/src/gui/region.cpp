/*
 * Draws and handles input for rectangular parts of the window on top of ImGui. A Painter puts
 * clipped shapes on a draw list; a Region joins a Painter to a layout cursor, hit tests, text
 * fields, scroll areas and nested regions. Public methods that need ImGui's state switch to the
 * Context's own ImGui context and put the previous one back before they return, while scroll_bar
 * relies on its caller having done so. Auto ids come from a per-region counter, so calls should
 * keep the same order from frame to frame for a widget to keep its state.
 */
#include "tarnwell/gui/region.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "tarnwell/gui/soft_wrap.h"
#include "tarnwell/gui/text/glyph_atlas.h"

namespace tarnwell::gui {

Rect Rect::intersect(const Rect& o) const {
  Rect r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  // Rectangles that don't meet give a zero size, not a negative one: x spans 0 to 10 and 20 to 30
  // give min 20 and max 10, raised to 20. Callers can then test for width() > 0.
  r.max.x = std::max(r.max.x, r.min.x);
  r.max.y = std::max(r.max.y, r.min.y);
  return r;
}

// The false makes clip_ replace the list's current clip instead of narrowing it, so clip_ must
// already hold the limits of the regions around it. A push left without its pop_clip would cut
// whatever is drawn next on the shared list.
void Painter::push_clip() const { list_->PushClipRect(clip_.min, clip_.max, false); }
void Painter::pop_clip() const { list_->PopClipRect(); }

void Painter::rect_filled(const Rect& r, float radius, Color32 fill, ImDrawFlags corners) const {
  if (fill.a == 0) return;
  push_clip();
  list_->AddRectFilled(r.min, r.max, to_imgui(fill), radius, radius > 0 ? corners : ImDrawFlags_RoundCornersNone);
  pop_clip();
}

void Painter::rect_stroke(const Rect& r, float radius, float width, Color32 stroke, ImDrawFlags corners) const {
  if (stroke.a == 0 || width <= 0) return;
  push_clip();
  // ImGui centres strokes on the path; moving the path inward by half the width keeps
  // the stroke inside the edge.
  const float h = width * 0.5f;
  // The radius shrinks with the path so that the outer edge keeps the radius asked for: radius 8
  // and width 2 give a path 1 inside with radius 7, whose outer edge has radius 8 again.
  list_->AddRect({r.min.x + h, r.min.y + h}, {r.max.x - h, r.max.y - h}, to_imgui(stroke), std::max(0.0f, radius - h),
                 radius > 0 ? corners : ImDrawFlags_RoundCornersNone, width);
  pop_clip();
}

void Painter::circle_filled(ImVec2 c, float radius, Color32 fill) const {
  if (fill.a == 0) return;
  push_clip();
  // Zero segments lets ImGui pick the number from the radius.
  list_->AddCircleFilled(c, radius, to_imgui(fill), 0);
  pop_clip();
}

void Painter::circle_stroke(ImVec2 c, float radius, float width, Color32 stroke) const {
  if (stroke.a == 0) return;
  push_clip();
  list_->AddCircle(c, radius, to_imgui(stroke), 0, width);
  pop_clip();
}

void Painter::line_segment(ImVec2 a, ImVec2 b, float width, Color32 stroke) const {
  if (stroke.a == 0) return;
  push_clip();
  list_->AddLine(a, b, to_imgui(stroke), width);
  pop_clip();
}

void Painter::image(const TextureHandle& texture, const Rect& r, Color32 tint, float radius) const {
  if (!texture.id || tint.a == 0) return;
  push_clip();
  if (radius > 0)
    list_->AddImageRounded(texture.id, r.min, r.max, ImVec2(0, 0), ImVec2(1, 1), to_imgui(tint), radius);
  else
    list_->AddImage(texture.id, r.min, r.max, ImVec2(0, 0), ImVec2(1, 1), to_imgui(tint));
  pop_clip();
}

void Painter::galley(ImVec2 pos, const text::Galley& g, std::optional<Color32> color) const {
  if (g.empty()) return;
  push_clip();
  // A false result means this frame's text is not final, so another frame is asked for to paint it
  // again.
  if (!text::paint_galley(*list_, ctx_->atlas(), ctx_->fonts(), g, pos, ctx_->pixels_per_point(), color))
    ctx_->request_repaint();
  pop_clip();
}

void Painter::polyline(std::span<const ImVec2> points, bool closed, float width, Color32 stroke) const {
  if (stroke.a == 0 || points.size() < 2) return;
  push_clip();
  list_->AddPolyline(points.data(), static_cast<int>(points.size()), to_imgui(stroke),
                     closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
  pop_clip();
}

void Painter::convex_filled(std::span<const ImVec2> points, Color32 fill) const {
  if (fill.a == 0 || points.size() < 3) return;
  push_clip();
  // ImGui fills the outline as one convex shape: a dent in it would be painted over, and the edge
  // smoothing expects the points in clockwise order.
  list_->AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), to_imgui(fill));
  pop_clip();
}

namespace {

// Points of a rounded rectangle's outline, clockwise from the top-right corner, with a
// fixed number per corner so two outlines of different sizes pair up point by point.
void rounded_outline(const Rect& r, float radius, std::vector<ImVec2>& out) {
  // Both ends of each arc are included, so a corner gives 9 points and an outline 36. With a zero
  // radius the 9 points of a corner coincide but are still there, which keeps the pairing intact.
  constexpr int per_corner = 8;
  const ImVec2 centres[4] = {{r.max.x - radius, r.min.y + radius},
                             {r.max.x - radius, r.max.y - radius},
                             {r.min.x + radius, r.max.y - radius},
                             {r.min.x + radius, r.min.y + radius}};
  for (int c = 0; c < 4; ++c) {
    // Y grows downward, so -90 degrees points up: the first corner sweeps from the top edge to the
    // right edge, and each later one starts 90 degrees further on.
    const float a0 = -IM_PI / 2 + static_cast<float>(c) * IM_PI / 2;
    for (int i = 0; i <= per_corner; ++i) {
      const float a = a0 + static_cast<float>(i) / per_corner * (IM_PI / 2);
      out.push_back({centres[c].x + std::cos(a) * radius, centres[c].y + std::sin(a) * radius});
    }
  }
}

}  // namespace

void Painter::rect_blurred(const Rect& r, float radius, float blur, Color32 fill) const {
  if (fill.a == 0) return;
  if (blur <= 0) return rect_filled(r, radius, fill);
  const float half = blur / 2;
  const float w = r.width(), h = r.height();
  // Inside the inner outline the colour is full; it falls to nothing at the outer one.
  const float shrink = std::min(half, std::min(w, h) / 2);
  // The shrink stops at half the shorter side, so the inner outline may become flat but never
  // turns inside out: a height of 10 with blur 20 shrinks by 5 to nothing, while the outer outline
  // still grows by 10.
  const Rect inner = r.shrink(shrink, shrink, shrink, shrink);
  const Rect outer = r.shrink(-half, -half, -half, -half);
  const float rr = std::min(radius, std::min(w, h) / 2);
  std::vector<ImVec2> in_pts, out_pts;
  rounded_outline(inner, std::max(0.0f, rr - shrink), in_pts);
  rounded_outline(outer, rr + half, out_pts);
  const std::size_t n = in_pts.size();
  std::vector<MeshVertex> v;
  std::vector<std::uint32_t> idx;
  v.reserve(2 * n + 1);
  // Vertex 0 is the centre, 1 to n are the inner outline and n + 1 to 2n the outer one. The index
  // sums below depend on this order.
  v.push_back({inner.center(), fill});
  for (const auto& p : in_pts) v.push_back({p, fill});
  for (const auto& p : out_pts) v.push_back({p, Color32::transparent()});
  for (std::uint32_t i = 0; i < n; ++i) {
    // The last point joins up with the first, closing the ring.
    const std::uint32_t j = (i + 1) % static_cast<std::uint32_t>(n);
    // Each step adds one wedge of the full-colour middle and two triangles for the fading strip
    // beside it. With 36 points that makes 73 vertices and 108 triangles.
    idx.insert(idx.end(), {0, 1 + i, 1 + j});
    idx.insert(idx.end(), {1 + i, 1 + static_cast<std::uint32_t>(n) + i, 1 + j});
    idx.insert(idx.end(), {1 + j, 1 + static_cast<std::uint32_t>(n) + i, 1 + static_cast<std::uint32_t>(n) + j});
  }
  mesh(v, idx);
}

void Painter::tessellate_rounded_rect(const Rect& r, float radius, std::vector<MeshVertex>& vertices,
                                      std::vector<std::uint32_t>& indices) const {
  vertices.clear();
  indices.clear();
  // Nothing here reaches the screen: the shape is built in a private list and copied out. The
  // reset also takes over the shared anti-aliasing flags, and the clip and texture pushed next
  // give the list a state to draw with.
  ImDrawList scratch(list_->_Data);  // same tessellation settings as the frame's lists
  scratch._ResetForNewFrame();
  scratch.PushClipRectFullScreen();
  scratch.PushTextureID(nullptr);
  scratch.AddRectFilled(r.min, r.max, IM_COL32_WHITE, radius, radius > 0 ? ImDrawFlags_RoundCornersAll : 0);
  for (const ImDrawVert& v : scratch.VtxBuffer) {
    // The shape is filled with white, so alpha is the one channel that says anything: full inside,
    // zero on the outer edge of the smoothing fringe. It becomes premultiplied white, ready for a
    // caller to tint.
    const auto a = static_cast<std::uint8_t>(v.col >> IM_COL32_A_SHIFT);
    vertices.push_back({v.pos, Color32::premultiplied(a, a, a, a)});
  }
  // The scratch list began empty, so its indices already count from the first vertex returned.
  for (ImDrawIdx i : scratch.IdxBuffer) indices.push_back(i);
}

void Painter::mesh(std::span<const MeshVertex> vertices, std::span<const std::uint32_t> indices) const {
  if (vertices.empty() || indices.size() < 3) return;
  // ImGui blends straight colours, and a fully transparent premultiplied colour has no hue left.
  // Used as it is, it would count as black and darken a fade halfway, so such vertices are noted
  // here and recoloured below.
  std::vector<ImU32> cols(vertices.size());
  std::vector<bool> clear(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    cols[i] = to_imgui(vertices[i].color);
    clear[i] = vertices[i].color.a == 0;
  }
  // A transparent vertex borrows the straight colour of a visible vertex of its triangle.
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = indices[t + static_cast<std::size_t>(k)];
      if (a >= vertices.size() || !clear[a]) continue;
      for (int m = 1; m < 3; ++m) {
        const std::uint32_t b = indices[t + static_cast<std::size_t>((k + m) % 3)];
        if (b < vertices.size() && !clear[b]) {
          // Only the colour is taken, the alpha stays zero. The clear flags don't change, so a
          // borrowed colour is never passed on to another transparent vertex. Where triangles
          // share a transparent vertex, the last one with a visible corner decides.
          cols[a] = cols[b] & ~IM_COL32_A_MASK;
          break;
        }
      }
    }
  }
  push_clip();
  const ImVec2 uv = list_->_Data->TexUvWhitePixel;
  // ImGui's indices are 16-bit: large meshes go in pieces of whole triangles.
  std::size_t t = 0;
  while (t + 2 < indices.size()) {
    // Maps a vertex of the whole mesh to its place in this piece, with UINT32_MAX for not used
    // yet. order is the reverse map and lists the vertices to write.
    std::vector<std::uint32_t> local(vertices.size(), UINT32_MAX);
    std::vector<std::uint32_t> order;
    std::vector<ImDrawIdx> out_idx;
    for (; t + 2 < indices.size(); t += 3) {
      std::uint32_t tri[3] = {indices[t], indices[t + 1], indices[t + 2]};
      // A triangle with an index out of range is dropped and the rest of the mesh is still drawn.
      if (tri[0] >= vertices.size() || tri[1] >= vertices.size() || tri[2] >= vertices.size()) continue;
      std::size_t fresh = 0;
      for (auto x : tri) fresh += local[x] == UINT32_MAX;
      // Leaves t on this triangle, so the next piece begins with it. With 65534 vertices taken and
      // 2 new ones the sum is 65536, and the piece ends. A new piece starts empty, so a triangle
      // always fits and the loop moves on.
      if (order.size() + fresh > 65535) break;
      for (auto x : tri) {
        if (local[x] == UINT32_MAX) {
          local[x] = static_cast<std::uint32_t>(order.size());
          order.push_back(x);
        }
        out_idx.push_back(static_cast<ImDrawIdx>(local[x]));
      }
    }
    // Happens when the triangles left over all had bad indices.
    if (out_idx.empty()) break;
    list_->PrimReserve(static_cast<int>(out_idx.size()), static_cast<int>(order.size()));
    // Has to be read after PrimReserve, which may begin a new vertex offset and set the current
    // index back to zero. The loops below must write exactly the numbers of vertices and indices
    // reserved.
    const ImDrawIdx base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
    for (std::uint32_t x : order) {
      list_->_VtxWritePtr->pos = vertices[x].pos;
      list_->_VtxWritePtr->uv = uv;
      list_->_VtxWritePtr->col = cols[x];
      ++list_->_VtxWritePtr;
    }
    for (ImDrawIdx i : out_idx) *list_->_IdxWritePtr++ = static_cast<ImDrawIdx>(base + i);
    list_->_VtxCurrentIdx += static_cast<unsigned>(order.size());
  }
  pop_clip();
}

Region::Region(Context& ctx, Rect max_rect, ImDrawList* list)
    : ctx_(&ctx), max_rect_(max_rect), cursor_(max_rect.min), painter_(ctx, list, max_rect),
      id_seed_(Context::make_id("region")) {}

ImGuiID Region::auto_id() const {
  // The counter moves on even when a name replaces the id, so naming one widget leaves the ids of
  // those after it unchanged. The seed fills the upper 32 bits and the count the lower ones, which
  // keeps regions with different seeds apart.
  const ImGuiID own = Context::make_id("auto", (std::uint64_t{id_seed_} << 32) | ++ids_given_);
  // A name serves one widget and is then cleared.
  return next_name_ ? std::exchange(next_name_, 0) : own;
}

Response Region::allocate_exact_size(ImVec2 size, Sense /*sense*/) {
  Response r;
  r.rect = Rect::from_min_size(cursor_, size);
  // Only the height is used up, with no gap added, so the next item starts at the same left edge
  // directly below.
  cursor_.y += size.y;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_->imgui());
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Reports hover alone and claims nothing in ImGui. The second test keeps a part scrolled out of
  // view from counting as hovered.
  r.hovered = r.rect.contains(mouse) && painter_.clip_rect().contains(mouse);
  ImGui::SetCurrentContext(previous);
  return r;
}

Response Region::interact(const Rect& rect, ImGuiID id, Sense sense) const {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_->imgui());
  Response r;
  r.rect = rect;
  r.id = id;
  // Hit tests use the part that can be seen, while the response keeps the full rectangle. An area
  // clipped away altogether returns with no interaction set.
  const Rect visible = rect.intersect(painter_.clip_rect());
  const ImRect bb(visible.min, visible.max);
  if (visible.width() > 0 && visible.height() > 0 && ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_NoNav)) {
    ctx_->report_interact(id, visible);
    // ImGui drops an active id that no item claims for a frame: a press held across
    // frames would never become a click.
    ImGui::KeepAliveID(id);
    if (sense == Sense::Hover) {
      r.hovered = ImGui::ItemHoverable(bb, id);
    } else {
      bool hovered = false, held = false;
      // A press counts when the button goes down on the area and comes up on it too; held stays
      // true in between, even with the mouse outside.
      const bool pressed = ImGui::ButtonBehavior(
          bb, id, &hovered, &held,
          static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_MouseButtonLeft) |
              static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_PressedOnClickRelease) |
              static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_NoNavFocus));
      r.hovered = hovered;
      r.held = held;
      if (sense != Sense::Drag) {
        r.clicked = pressed;
        r.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
      }
      if (sense != Sense::Click) {
        // Starts with the press itself, whereas dragged waits until the mouse has passed ImGui's
        // drag threshold. A plain click can therefore report drag_started without dragged.
        r.drag_started = ImGui::IsItemActivated();
        r.dragged = held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
      }
      // Click areas take the keyboard focus; Enter or Space on the focused one is its click.
      if (sense == Sense::Click) {
        FocusRing& ring = ctx_->focus();
        if (ring.click_area(id, visible, ImGui::IsItemActivated())) r.clicked = true;
        if (ring.focused() == id && ring.shown()) {
          // The text field's focus halo, as a ring around the area (under or over what the
          // control paints, it leaves the control itself uncovered).
          const float grow = 4, radius = std::min(rect.height() / 2, 16.0f) + grow;
          // The radius follows the area's height up to a limit: 24 high gives 12 + 4 = 16, and
          // anything from 32 up gives 16 + 4 = 20.
          painter_.rect_stroke(rect.shrink(-grow, -grow, -grow, -grow), radius, 3, palette()[6]);
        }
      }
    }
  }
  ImGui::SetCurrentContext(previous);
  return r;
}

namespace {

// ImGui draws a text field's cursor as its last shape: a one-pixel line in the text colour.
// It is found by its colour and its texture coordinates (the white pixel or the baked line
// texture, never a glyph's), hidden, and drawn again as the theme's cursor, so it keeps
// ImGui's position and blinking.
void restyle_text_cursor_impl(ImDrawList& list, ImU32 text_col, Color32 color, float width) {
  const ImDrawListSharedData* shared = list._Data;
  const ImVec2 white = shared->TexUvWhitePixel;
  const ImVec4 line_uv = shared->TexUvLines[1];
  auto line_like = [&](const ImDrawVert& v) {
    // Alpha is left out of the comparison, so a faded text colour still matches.
    if (v.col != text_col && (v.col & ~IM_COL32_A_MASK) != (text_col & ~IM_COL32_A_MASK)) return false;
    if (v.uv.x == white.x && v.uv.y == white.y) return true;
    return (v.uv.x == line_uv.x || v.uv.x == line_uv.z) && (v.uv.y == line_uv.y || v.uv.y == line_uv.w);
  };
  const int n = list.VtxBuffer.Size;
  // Walks back from the end of the list, so this must run before anything else is drawn after the
  // field. In the blink's off phase the tail holds no such line and nothing is changed.
  int first = n;
  while (first > 0 && n - first < 8 && line_like(list.VtxBuffer[first - 1])) --first;
  const int count = n - first;
  // One line segment takes four vertices from the line texture or without smoothing, and six with
  // a smoothing fringe. Any other count means different shapes, which are left alone.
  if (count != 4 && count != 6) return;
  ImVec2 lo{1e9f, 1e9f}, hi{-1e9f, -1e9f};
  for (int i = first; i < n; ++i) {
    const ImVec2 p = list.VtxBuffer[i].pos;
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
  if (hi.x - lo.x > 4 || hi.y - lo.y < 2) return;  // not a vertical hairline
  // The vertices stay in the buffer because its indices still refer to them; zero alpha makes them
  // invisible.
  for (int i = first; i < n; ++i) list.VtxBuffer[i].col = 0;
  const float x = (lo.x + hi.x) / 2;
  list.AddLine({x, lo.y}, {x, hi.y}, to_imgui(color), width);
}

}  // namespace

void Region::restyle_text_cursor(ImDrawList& list, ImU32 text_col) const {
  restyle_text_cursor_impl(list, text_col, palette()[text_cursor_palette_index], text_cursor_width);
}

namespace {

// The multi-line edit's soft breaks at its width; kept in place as the text is edited.
struct SoftWrap {
  // Must be the font and width the field is drawn with, or the breaks would fall in the wrong
  // places.
  ImFont* font;
  float width;

  std::string wrap(std::string_view plain) const {
    return soft_wrap(plain, [this](const char* begin, const char* end) {
      return font->CalcWordWrapPositionA(font->Scale, begin, end, width);
    });
  }

  static int on_edit(ImGuiInputTextCallbackData* data) {
    const auto* self = static_cast<const SoftWrap*>(data->UserData);
    const std::string_view shown(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    // Takes the old breaks out before wrapping again, so the result depends on the plain text
    // alone. If it equals what is shown, the early return keeps the undo history.
    const std::string rewrapped = self->wrap(strip_soft_breaks(shown));
    if (rewrapped == shown) return 0;
    const auto move = [&](int at) {
      // Goes through the plain text: a cursor at plain offset 10 stays at plain offset 10, however
      // many breaks now stand before it.
      return static_cast<int>(plain_to_shown(rewrapped, shown_to_plain(shown, static_cast<std::size_t>(at))));
    };
    // Worked out before the text is replaced, since shown looks straight into ImGui's buffer. They
    // are stored after the insertion, which moves the cursor itself.
    const int cursor = move(data->CursorPos), start = move(data->SelectionStart), end = move(data->SelectionEnd);
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, rewrapped.data(), rewrapped.data() + rewrapped.size());
    data->CursorPos = cursor;
    data->SelectionStart = start;
    data->SelectionEnd = end;
    // The undo records name places in the text before the breaks moved.
    {
      ImStb::StbUndoState& undo = ImGui::GetCurrentContext()->InputTextState.Stb.undostate;
      // Empties both stacks. Redo records are kept from the top of their arrays downward, so a
      // full count means none. The user can't undo past an edit that moved a break.
      undo.undo_point = 0;
      undo.undo_char_point = 0;
      undo.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
      undo.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
    }
    return 0;
  }
};

}  // namespace

bool Region::text_edit_focused(ImGuiID id) const {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_->imgui());
  // Builds the same id as text_edit does, so the two must change together. ImGui also mixes in the
  // current window, which must be the one the field is drawn in.
  ImGui::PushID(static_cast<int>(id));
  const ImGuiID edit = ImGui::GetID("##edit");
  ImGui::PopID();
  const bool focused = edit == ImGui::GetActiveID();
  ImGui::SetCurrentContext(previous);
  return focused;
}

TextEditResponse Region::text_edit(const Rect& rect, ImGuiID id, std::string& text,
                                   const TextEditOptions& options) const {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_->imgui());
  TextEditResponse r;
  r.rect = rect;
  if (const Rect visible = rect.intersect(painter_.clip_rect()); visible.width() > 0 && visible.height() > 0)
    ctx_->report_interact(id, visible);
  // Masked text is drawn in bullets, the same glyph as a password field's placeholder.
  ImFont* font = options.password ? ctx_->imgui_password_font(options.font) : ctx_->imgui_font(options.font);
  ImGui::PushID(static_cast<int>(id));
  if (font) ImGui::PushFont(font);
  // Frame background and border are switched off, leaving the box around the text to the caller.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(options.text_color));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, to_imgui(options.hint_color));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::SetCursorScreenPos(rect.min);
  // Comes after PushID, so that the name gives the id the input field will have below.
  const bool editing = ImGui::GetActiveID() == ImGui::GetID("##edit");
  // Applies to the next item submitted, so no other item may come between this and the input
  // field.
  if (ctx_->focus().text_field(id, editing) || options.request_focus) ImGui::SetKeyboardFocusHere();
  ImGuiInputTextFlags flags = options.password ? ImGuiInputTextFlags_Password : 0;
  if (options.multiline) {
    // Long lines wrap at the field's width, leaving room for its scroll bar; nothing scrolls sideways.
    const SoftWrap wrap{ImGui::GetFont(), std::max(1.0f, rect.width() - ImGui::GetStyle().ScrollbarSize - 2.0f)};
    // The breaks live in this copy and in ImGui's buffer; the caller's text is written only on a
    // change, with them removed. The callback runs within the call below, so it may point at the
    // local wrap.
    std::string shown = wrap.wrap(text);
    r.changed = ImGui::InputTextMultiline("##edit", &shown, rect.size(),
                                          flags | ImGuiInputTextFlags_CallbackEdit |
                                              ImGuiInputTextFlags_NoHorizontalScroll,
                                          &SoftWrap::on_edit, const_cast<SoftWrap*>(&wrap));
    if (r.changed) text = strip_soft_breaks(shown);
    // ImGui's multi-line field has no hint of its own.
    if (text.empty() && !ImGui::IsItemActive() && !options.hint.empty())
      painter_.draw_list()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), rect.min, to_imgui(options.hint_color),
                                    options.hint.c_str(), nullptr, rect.width());  // wrapped inside the field
  } else {
    // One row of text centred in the rectangle, clipped to the whole of it.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.0f, (rect.height() - ImGui::GetFontSize()) / 2)));
    // The height comes from the font size plus the padding just pushed: a rectangle 40 high with a
    // 16 high font gets 12 above and below, 40 in all.
    ImGui::SetNextItemWidth(rect.width());
    r.changed = ImGui::InputTextWithHint("##edit", options.hint.c_str(), &text, flags);
    ImGui::PopStyleVar();
  }
  // These ask about the last item, so they have to come before any other item is submitted.
  r.has_focus = ImGui::IsItemActive();
  r.lost_focus = ImGui::IsItemDeactivated();
  if (r.has_focus) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A multi-line field draws into its own child window, the last one begun in this window.
    ImDrawList* drawn = options.multiline && !window->DC.ChildWindows.empty() ? window->DC.ChildWindows.back()->DrawList
                                                                               : window->DrawList;
    restyle_text_cursor(*drawn, ImGui::GetColorU32(ImGuiCol_Text));
  }
  // Tells of the key, not of this field: it is true whichever field has the focus. A single-line
  // field gives up its focus on Enter, so lost_focus is what ties the key to it. Holding the key
  // down does not repeat it.
  r.enter_pressed = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                    ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(3);
  if (font) ImGui::PopFont();
  ImGui::PopID();
  ImGui::SetCurrentContext(previous);
  return r;
}

ScrollOutput Region::scroll_area(const Rect& rect, ImGuiID id, const ScrollOptions& options,
                                 const std::function<void(Region&)>& body) const {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_->imgui());
  ScrollOutput out;
  out.id = id;
  ImGui::SetCursorScreenPos(rect.min);
  // ImGui's own bars take room and always show; the theme's float over the content.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar;
  if (options.horizontal) flags |= ImGuiWindowFlags_HorizontalScrollbar;
  if (!options.vertical) flags |= ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(id, rect.size(), false, flags);
  // ImGui applies this when the window next begins, so this frame and the offset returned still
  // show the old position.
  if (options.scroll_to_y) ImGui::SetScrollY(*options.scroll_to_y);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 origin = w->DC.CursorStartPos;  // content start, already moved by the scroll offset
  const Rect inner{w->InnerRect.Min, w->InnerRect.Max};
  const ScrollStyle& style = scroll_style;
  const float bar_room = options.vertical ? scroll_bar_allocated_width(style) : 0.0f;
  // A very large width stands for no limit, so content that scrolls sideways isn't fitted to the
  // view. The height below is treated the same way, and the used height is measured afterwards.
  const float content_width = options.horizontal ? 1e6f : inner.width() - bar_room;
  Region content(*ctx_, Rect::from_min_size(origin, {content_width, 1e6f}), w->DrawList);
  // Replaces the painter the constructor clipped to that huge rectangle. Cutting by this region's
  // clip too keeps an area nested in another from drawing outside the outer one.
  content.painter_ = Painter(*ctx_, w->DrawList, inner.intersect(painter_.clip_rect()));
  content.frames_ = frames_;
  // Seeded from the area's own id, not from this region's counter, so ids inside stay the same
  // when widgets are added before the area.
  content.id_seed_ = Context::make_id("scroll", id);
  body(content);
  // Tell ImGui how much was used, so it knows what there is to scroll.
  ImGui::SetCursorScreenPos(origin);
  // Runs from the content's start, so the item's height becomes the content height from which
  // ImGui works out the scroll range.
  ImGui::Dummy(ImVec2(0.0f, content.used_height()));
  out.offset = {ImGui::GetScrollX(), ImGui::GetScrollY()};
  out.content_size = {inner.width(), content.used_height()};
  out.inner_rect = inner;
  // The area's own draw list lies above the content drawn so far.
  if (options.overlay) options.overlay(painter_.on_layer(w->DrawList), out);
  // Drawn after the overlay, so the bar lies on top. It must precede EndChild, because it asks
  // about and scrolls the current window.
  if (options.vertical) scroll_bar(inner, id, content.used_height(), out.offset.y);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::SetCurrentContext(previous);
  return out;
}

void Region::scroll_bar(const Rect& area, ImGuiID id, float content_height, float offset) const {
  const ScrollStyle& style = scroll_style;
  const ImGuiID bar_id = Context::make_id("scroll-bar", id);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  ScrollBarInput in;
  // The flag keeps the area hovered while some item is held, such as the handle during a drag.
  in.area_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                    area.contains(mouse);
  const float right = area.max.x - style.bar_outer_margin;
  const Rect strip{{right - style.bar_width, area.min.y}, {right, area.max.y}};
  in.bar_hovered = in.area_hovered && strip.contains(mouse);
  // Known from an earlier frame's press, as the handle is not submitted until further down.
  in.dragging = ImGui::GetActiveID() == bar_id;
  in.grow = ctx_->animate_bool(Context::make_id("scroll-grow", id), in.bar_hovered || in.dragging, 0.1f);
  auto look = scroll_bar_look(style, area, content_height, offset, in);
  if (!look) return;
  // The handle is grabbed anywhere across the full bar width, not only its thin form.
  const Rect grab{{strip.min.x, look->handle.min.y}, {strip.max.x, look->handle.max.y}};
  const ImRect bb(grab.min, grab.max);
  if (ImGui::ItemAdd(bb, bar_id, nullptr, ImGuiItemFlags_NoNav)) {
    ImGui::KeepAliveID(bar_id);  // the grab lasts as long as the button is held
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(
        bb, bar_id, &hovered, &held,
        static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_MouseButtonLeft) |
            static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_PressedOnClick) |
            static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_NoNavFocus));
    // Kept in the Context between frames, because a drag spans many of them.
    float& grab_at = ctx_->memory_float(bar_id, 0.0f);
    // Remembers how far below the handle's top it was grabbed, so the handle doesn't jump to the
    // mouse. The press counts on button down, so this is set before the held branch uses it.
    if (pressed) grab_at = mouse.y - look->handle.min.y;
    if (held) {
      const float travel = look->track.height() - look->handle.height();
      const float t = travel > 0 ? std::clamp((mouse.y - grab_at - area.min.y) / travel, 0.0f, 1.0f) : 0.0f;
      // Turns the handle's place into an offset. With an area and track 200 high from y 0, a
      // handle of 40 and content of 1000, travel is 160; grabbed 10 down with the mouse at 90, t
      // is 80 / 160 = 0.5 and the offset 400. A handle that fills the track gives 0 instead of a
      // division by zero. The handle follows a frame later.
      ImGui::SetScrollY(t * (content_height - area.height()));
      look->background_opacity = style.background_opacity_dragged;
      look->handle_opacity = style.handle_opacity_dragged;
    }
  }
  // Foreground colours: the handle in the text colour, the track in the extreme background.
  const Palette& p = palette();
  const Painter bar(*ctx_, ImGui::GetWindowDrawList(), area.intersect(painter_.clip_rect()));
  const float r = look->track.width() / 2;
  // Half the track's width as radius rounds its ends fully; the handle goes on second, over the
  // track.
  bar.rect_filled(look->track, r, p[32].gamma_multiply(look->background_opacity));
  bar.rect_filled(look->handle, r, p[8].gamma_multiply(look->handle_opacity));
}

// The child draws on the same list but has its own cursor, so laying things out in it takes no
// room here. Its seed uses up one of this region's ids: a child made only in some frames shifts
// the auto ids of what follows.
Region Region::child(const Rect& rect) const {
  Region c(*ctx_, rect, painter_.draw_list());
  c.painter_ = painter_.with_clip(rect);
  c.frames_ = frames_;
  c.id_seed_ = Context::make_id("child", (std::uint64_t{id_seed_} << 32) | ++ids_given_);
  return c;
}

Region Region::framed_child(const Rect& rect, std::optional<Color32> fill) const {
  Region c = child(rect);
  // Noted even when there is no fill, so the list shows how deep the frames are nested. Nothing is
  // painted here.
  c.frames_.push_back(fill);
  return c;
}

Region Region::child(const Rect& rect, const Rect& clip) const {
  Region c = child(rect);
  // Starts from this region's painter, not the child's, so clip takes the place of rect as the
  // limit and drawing may reach outside rect.
  c.painter_ = painter_.with_clip(clip);
  return c;
}

}  // namespace tarnwell::gui
