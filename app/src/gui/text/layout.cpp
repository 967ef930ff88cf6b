#include "tarnwell/gui/text/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <hb.h>

#include "utf8.h"

namespace tarnwell::gui::text {

void LayoutJob::append(std::string_view s, const TextFormat& format) {
  const std::size_t start = text.size();
  text += s;
  sections.push_back({start, text.size(), format});
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
std::uint64_t fbits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

}  // namespace

std::uint64_t LayoutJob::hash() const {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  for (const auto& s : sections) {
    h = mix(h, s.byte_start);
    h = mix(h, s.byte_end);
    h = mix(h, fbits(s.format.font.size));
    h = mix(h, static_cast<std::uint64_t>(s.format.font.family));
    h = mix(h, fbits(s.format.extra_letter_spacing));
    h = mix(h, s.format.line_height ? fbits(*s.format.line_height) : 0xffffffffULL);
    h = mix(h, (std::uint64_t{s.format.color.r} << 24) | (s.format.color.g << 16) | (s.format.color.b << 8) |
                   s.format.color.a);
  }
  h = mix(h, fbits(wrap.max_width));
  h = mix(h, wrap.max_rows);
  h = mix(h, wrap.break_anywhere);
  for (unsigned char c : wrap.overflow_character) h = mix(h, c);
  h = mix(h, static_cast<std::uint64_t>(halign));
  h = mix(h, round_output_to_pixels);
  return h;
}

namespace {

// A shaped glyph before rows are made: its advance includes the letter spacing that
// follows its cluster.
struct Shaped {
  Glyph glyph;
  float advance = 0;  // pen advance including letter spacing
  float spacing = 0;  // the letter spacing part of advance
  float x_offset = 0, y_offset = 0;
  bool breakable_space = false;  // a break may follow it and it may hang at a row end
  bool space = false;
  std::size_t section = 0;
};

bool is_breakable_space(char32_t c) {
  return c == U' ' || c == U'\t' || (c >= 0x2000 && c <= 0x200B && c != 0x2007) || c == 0x205F || c == 0x3000;
}
bool is_space(char32_t c) { return is_breakable_space(c) || c == 0x00A0 || c == 0x202F || c == 0x2007; }
// Characters that take the face of their neighbour when it has them, so a run is not cut
// at every space or mark.
bool is_neutral(char32_t c) { return is_space(c) || (c >= 0x0300 && c <= 0x036F) || c == 0x200D || c == 0xFE0F; }

struct FormatMetrics {
  float height, ascent, descent;
};

FormatMetrics metrics_of(const FontSet& fonts, const TextFormat& f) {
  const Face& primary = fonts.face(fonts.family(f.font.family).front());
  const float asc = primary.ascent(f.font.size), desc = primary.descent(f.font.size);
  return {f.line_height ? *f.line_height : primary.line_height(f.font.size), asc, desc};
}

class Shaper {
 public:
  Shaper(const FontSet& fonts, const LayoutJob& job) : fonts_(fonts), job_(job), buffer_(hb_buffer_create()) {}
  ~Shaper() { hb_buffer_destroy(buffer_); }

  // Shapes text[begin, end) of one section into out.
  void shape(std::size_t begin, std::size_t end, std::size_t section, std::vector<Shaped>& out) {
    const TextFormat& fmt = job_.sections[section].format;
    std::vector<std::pair<std::size_t, char32_t>> cps;
    for (std::size_t i = begin; i < end;) {
      const std::size_t at = i;
      cps.emplace_back(at, utf8::decode(job_.text, i));
    }
    std::size_t k = 0;
    while (k < cps.size()) {
      // A run: consecutive code points that resolve to one face.
      FaceIndex face = pick_face(fmt.font.family, cps, k, std::nullopt);
      std::size_t m = k + 1;
      while (m < cps.size() && pick_face(fmt.font.family, cps, m, face) == face) ++m;
      const std::size_t run_begin = cps[k].first;
      const std::size_t run_end = m < cps.size() ? cps[m].first : end;
      shape_run(run_begin, run_end, face, section, fmt, out);
      k = m;
    }
  }

  FaceIndex pick_face(FontFamily family, const std::vector<std::pair<std::size_t, char32_t>>& cps, std::size_t k,
                      std::optional<FaceIndex> current) const {
    const char32_t c = cps[k].second;
    if (current && is_neutral(c) && fonts_.face(*current).has_glyph(c)) return *current;
    if (!fonts_.family_has(family, c)) {
      // Nothing has it: the replacement character where a face has one, else .notdef of the first face.
      if (current) return *current;
      return fonts_.face_for(family, 0xFFFD);
    }
    return fonts_.face_for(family, c);
  }

  void shape_run(std::size_t begin, std::size_t end, FaceIndex face_index, std::size_t section, const TextFormat& fmt,
                 std::vector<Shaped>& out) {
    const Face& face = fonts_.face(face_index);
    hb_buffer_clear_contents(buffer_);
    hb_buffer_add_utf8(buffer_, job_.text.data(), static_cast<int>(job_.text.size()), static_cast<unsigned>(begin),
                       static_cast<int>(end - begin));
    hb_buffer_set_cluster_level(buffer_, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_guess_segment_properties(buffer_);
    hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);  // no bidirectional text in this GUI
    // Letter-spaced text loses its ligatures, as in typesetting.
    static const hb_feature_t no_ligatures[] = {
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    const bool spaced = fmt.extra_letter_spacing != 0.0f;
    hb_shape(face.hb_font(), buffer_, spaced ? no_ligatures : nullptr, spaced ? 3 : 0);

    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &n);
    const float scale = fmt.font.size / static_cast<float>(face.metrics().units_per_em);
    for (unsigned i = 0; i < n; ++i) {
      Shaped s;
      s.glyph.glyph_id = info[i].codepoint;
      s.glyph.face = face_index;
      s.glyph.size = fmt.font.size;
      s.glyph.color = fmt.color;
      s.glyph.byte_offset = info[i].cluster;
      s.advance = static_cast<float>(pos[i].x_advance) * scale;
      s.x_offset = static_cast<float>(pos[i].x_offset) * scale;
      s.y_offset = static_cast<float>(pos[i].y_offset) * scale;
      s.section = section;
      std::size_t at = info[i].cluster;
      const char32_t c = utf8::decode(job_.text, at);
      s.space = is_space(c);
      s.breakable_space = is_breakable_space(c);
      const bool last_of_cluster = i + 1 == n || info[i + 1].cluster != info[i].cluster;
      if (last_of_cluster) {
        s.spacing = fmt.extra_letter_spacing;
        s.advance += fmt.extra_letter_spacing;
      }
      out.push_back(s);
    }
  }

  std::vector<Shaped> shape_overflow(std::size_t section) {
    std::vector<Shaped> out;
    const std::string& mark = job_.wrap.overflow_character;
    if (mark.empty()) return out;
    // Shaped from a private job so the byte offsets point past the real text.
    LayoutJob tmp;
    tmp.text = mark;
    tmp.sections.push_back({0, mark.size(), job_.sections[section].format});
    Shaper sub(fonts_, tmp);
    sub.shape(0, mark.size(), 0, out);
    for (auto& s : out) {
      s.section = section;
      s.glyph.byte_offset = static_cast<std::uint32_t>(job_.text.size());
    }
    return out;
  }

 private:
  const FontSet& fonts_;
  const LayoutJob& job_;
  hb_buffer_t* buffer_;
};

struct PendingRow {
  std::vector<Shaped> glyphs;
  bool ends_with_newline = false;
  bool elided = false;
  std::size_t section = 0;  // format of an empty row
};

// Width of a row: the pen after its last visible glyph, without trailing spaces and
// without the letter spacing after the last letter.
float row_width(const std::vector<Shaped>& g) {
  std::size_t end = g.size();
  while (end > 0 && g[end - 1].space) --end;
  float w = 0;
  for (std::size_t i = 0; i < end; ++i) w += g[i].advance;
  if (end > 0) w -= g[end - 1].spacing;
  return std::max(w, 0.0f);
}

void wrap_paragraph(std::vector<Shaped>&& glyphs, const TextWrapping& wrap, std::size_t section,
                    std::vector<PendingRow>& rows) {
  if (glyphs.empty()) {
    rows.push_back({{}, true, false, section});
    return;
  }
  const float max_w = wrap.max_width;
  std::size_t start = 0;
  while (start < glyphs.size()) {
    float pen = 0;
    std::size_t last_break = 0;  // index just after a breakable space; 0 = none yet
    std::size_t i = start;
    std::size_t cut = glyphs.size();
    for (; i < glyphs.size(); ++i) {
      const Shaped& s = glyphs[i];
      const float right = pen + s.advance - s.spacing;
      if (i > start && !s.space && right > max_w + 1e-3f) {
        if (wrap.break_anywhere || last_break <= start)
          cut = i;
        else
          cut = last_break;
        break;
      }
      pen += s.advance;
      if (s.breakable_space) last_break = i + 1;
    }
    PendingRow row;
    row.glyphs.assign(glyphs.begin() + static_cast<std::ptrdiff_t>(start),
                      glyphs.begin() + static_cast<std::ptrdiff_t>(cut));
    row.section = row.glyphs.empty() ? section : row.glyphs.front().section;
    start = cut;
    // Spaces at the start of a wrapped row are dropped with the break.
    while (start < glyphs.size() && start != 0 && glyphs[start].breakable_space && cut != glyphs.size()) ++start;
    rows.push_back(std::move(row));
  }
  rows.back().ends_with_newline = true;
}

void elide(PendingRow& row, std::vector<Shaped> mark, float max_w) {
  float mark_w = 0;
  for (const auto& s : mark) mark_w += s.advance;
  if (!mark.empty()) mark_w -= mark.back().spacing;
  // The mark follows the last letter with that letter's spacing between them.
  auto fits = [&] { return row_width(row.glyphs) + row.glyphs.back().spacing + mark_w <= max_w + 1e-3f; };
  // Spaces before the mark go too ("word…", not "word …").
  while (!row.glyphs.empty() && (row.glyphs.back().space || !fits())) row.glyphs.pop_back();
  row.glyphs.insert(row.glyphs.end(), mark.begin(), mark.end());
  row.elided = true;
}

float round_to(float v, float ppp) { return std::round(v * ppp) / ppp; }
float ceil_to(float v, float ppp) { return std::ceil(v * ppp - 1e-3f) / ppp; }

}  // namespace

std::shared_ptr<const Galley> lay_out(const FontSet& fonts, const LayoutJob& job_in, float pixels_per_point) {
  auto galley = std::make_shared<Galley>();
  if (job_in.text.empty()) return galley;
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0f;

  // Text outside every section takes the first section's format.
  LayoutJob job = job_in;
  if (job.sections.empty()) job.sections.push_back({0, job.text.size(), TextFormat{}});
  for (auto& s : job.sections) {
    s.byte_start = std::min(s.byte_start, job.text.size());
    s.byte_end = std::clamp(s.byte_end, s.byte_start, job.text.size());
  }
  job.sections.front().byte_start = 0;
  job.sections.back().byte_end = job.text.size();
  for (std::size_t i = 1; i < job.sections.size(); ++i) job.sections[i].byte_start = job.sections[i - 1].byte_end;

  Shaper shaper(fonts, job);
  std::vector<PendingRow> rows;
  std::vector<Shaped> paragraph;
  std::size_t paragraph_section = 0;
  bool overflowed = false;
  for (std::size_t si = 0; si < job.sections.size() && !overflowed; ++si) {
    const Section& sec = job.sections[si];
    std::size_t p = sec.byte_start;
    while (p <= sec.byte_end) {
      std::size_t nl = job.text.find('\n', p);
      const bool has_nl = nl != std::string::npos && nl < sec.byte_end;
      const std::size_t seg_end = has_nl ? nl : sec.byte_end;
      std::size_t seg_trim = seg_end;
      if (seg_trim > p && job.text[seg_trim - 1] == '\r') --seg_trim;
      if (paragraph.empty()) paragraph_section = si;
      if (seg_trim > p) shaper.shape(p, seg_trim, si, paragraph);
      if (!has_nl) break;
      wrap_paragraph(std::move(paragraph), job.wrap, paragraph_section, rows);
      paragraph.clear();
      p = nl + 1;
      if (rows.size() > job.wrap.max_rows) overflowed = true;
      if (overflowed) break;
    }
  }
  if (!overflowed && (!paragraph.empty() || job.text.back() == '\n')) {
    wrap_paragraph(std::move(paragraph), job.wrap, paragraph_section, rows);
    if (job.text.back() != '\n' || paragraph.empty()) rows.back().ends_with_newline = false;
  } else if (!overflowed && !rows.empty()) {
    rows.back().ends_with_newline = false;
  }
  if (rows.size() > job.wrap.max_rows) {
    rows.resize(job.wrap.max_rows);
    overflowed = true;
  }
  if (overflowed && !rows.empty()) {
    PendingRow& last = rows.back();
    const std::size_t sec = last.glyphs.empty() ? last.section : last.glyphs.back().section;
    elide(last, shaper.shape_overflow(sec), job.wrap.max_width);
    galley->elided = true;
  }

  // Place the rows: each row as tall as its tallest format, the font's ascent and descent
  // centred in it; rows aligned around x = 0 (left: start at 0, centre: centred on 0,
  // right: end at 0), as the painter expects.
  float y = 0;
  float min_x = 0, max_x = 0;
  bool first = true;
  for (auto& pr : rows) {
    FormatMetrics m = metrics_of(fonts, job.sections[pr.section].format);
    for (const auto& s : pr.glyphs) {
      FormatMetrics gm = metrics_of(fonts, job.sections[s.section].format);
      if (gm.height > m.height) m = gm;
    }
    Row row;
    const float top = job.round_output_to_pixels ? round_to(y, ppp) : y;
    // Row pitch on whole pixels too, so rows stack without overlapping or gaps.
    const float height = job.round_output_to_pixels ? std::max(round_to(m.height, ppp), 1.0f / ppp) : m.height;
    float baseline = top + (height - (m.ascent + m.descent)) * 0.5f + m.ascent;
    if (job.round_output_to_pixels) baseline = round_to(baseline, ppp);
    const float w = row_width(pr.glyphs);
    float x0 = job.halign == Align::Left ? 0.0f : job.halign == Align::Center ? -w * 0.5f : -w;
    if (job.round_output_to_pixels) x0 = round_to(x0, ppp);
    float pen = x0;
    for (const auto& s : pr.glyphs) {
      Glyph g = s.glyph;
      g.x = pen + s.x_offset;
      pen += s.advance;
      row.glyphs.push_back(g);
    }
    row.min = {x0, top};
    row.max = {x0 + w, top + height};
    row.baseline = baseline;
    row.ascent = m.ascent;
    row.ends_with_newline = pr.ends_with_newline;
    row.elided = pr.elided;
    if (first || row.min.x < min_x) min_x = row.min.x;
    if (first || row.max.x > max_x) max_x = row.max.x;
    first = false;
    y = top + height;
    galley->rows.push_back(std::move(row));
  }
  galley->min = {min_x, 0};
  galley->max = {max_x, y};
  if (job.round_output_to_pixels) {
    galley->min.x = -ceil_to(-min_x, ppp);
    galley->max = {ceil_to(max_x, ppp), ceil_to(y, ppp)};
  }
  return galley;
}

}  // namespace tarnwell::gui::text
