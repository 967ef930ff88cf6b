#include "tarnwell/gui/styled_text.h"

#include <algorithm>

#include "text/letter_case.h"
#include "text/utf8.h"

namespace tarnwell::gui {

text::LayoutJob StyledText::layout_job() const {
  text::LayoutJob job;
  text::TextFormat format;
  format.font = FontId{size, family};
  format.extra_letter_spacing = letter_spacing;
  format.line_height = line_height;
  format.color = color;
  job.append(text, format);
  if (max_width) job.wrap.max_width = *max_width;
  if (truncate) {
    job.wrap.max_rows = 1;
    job.wrap.break_anywhere = true;
  }
  job.halign = align;
  job.round_output_to_pixels = true;
  return job;
}

std::shared_ptr<const text::Galley> StyledText::lay_out(Context& ctx) const { return ctx.lay_out(layout_job()); }

namespace {

// The box is as wide as the max width for centred and right-aligned text with a max
// width, else as the text; the galley is painted at the x its alignment hangs on.
float box_width(const StyledText& t, const text::Galley& g) {
  return t.max_width && t.align != HAlign::Left ? *t.max_width : g.size().x;
}

float paint_x(const StyledText& t, const Rect& box) {
  if (t.max_width && t.align == HAlign::Center) return box.center().x;
  if (t.max_width && t.align == HAlign::Right) return box.max.x;
  return box.min.x;
}

// Galleys of centred or right jobs extend left of their origin; without a max width the
// box is the text itself, so the origin moves to keep the text inside the box.
float origin_shift(const StyledText& t, const text::Galley& g) { return t.max_width ? 0.0f : -g.min.x; }

}  // namespace

Response StyledText::show(Region& region) const {
  auto galley = lay_out(region.ctx());
  const ImVec2 size{box_width(*this, *galley), galley->size().y};
  Response r = region.allocate_exact_size(size, Sense::Hover);
  if (!galley->empty())
    region.painter().galley({paint_x(*this, r.rect) + origin_shift(*this, *galley), r.rect.min.y}, *galley, color);
  return r;
}

Rect StyledText::paint_at(const Region& region, float x, float y, HAnchor h, VAnchor v) const {
  auto galley = lay_out(region.ctx());
  const float w = box_width(*this, *galley), ht = galley->size().y;
  const float left = h == HAnchor::Left ? x : h == HAnchor::Center ? x - w / 2 : x - w;
  const float top = v == VAnchor::Top ? y : v == VAnchor::Center ? y - ht / 2 : y - ht;
  const Rect box = Rect::from_min_size({left, top}, {w, ht});
  if (!galley->empty())
    region.painter().galley({paint_x(*this, box) + origin_shift(*this, *galley), box.min.y}, *galley, color);
  return box;
}

StyledText StyledText::mono(bool bold) const {
  StyledText t = *this;
  t.family = bold ? FontFamily::Mono700 : FontFamily::Mono400;
  return t;
}

StyledText StyledText::with_max_width(float w) const {
  StyledText t = *this;
  t.max_width = std::max(w, 10.0f * ui_scale());
  return t;
}

StyledText StyledText::truncated_at(float w) const {
  StyledText t = with_max_width(w);
  t.truncate = true;
  return t;
}

StyledText StyledText::aligned(HAlign a) const {
  StyledText t = *this;
  t.align = a;
  return t;
}

StyledText StyledText::with_line_height(float h) const {
  StyledText t = *this;
  t.line_height = h;
  return t;
}

StyledText StyledText::upper_case() const {
  StyledText t = *this;
  t.text = to_upper_utf8(text);
  return t;
}

std::string to_upper_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = utf8::decode(s, i);
    if (c == U'\u00DF') {  // ß has no single upper-case letter
      out += "SS";
      continue;
    }
    utf8::encode(text::upper_case_letter(c), out);
  }
  return out;
}

}  // namespace tarnwell::gui
