/*
 * Turns icon names and flag codes into SVG bytes and paints them as textures. Both icon() and
 * flag() look up a document, give it a URI and pass it to svg_image, which registers the bytes
 * with the context on first use and then asks for a texture of the wanted size. The URI acts as
 * the cache key, so two different documents must not share one.
 */
#include "tarnwell/gui/widgets/icons.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "drawn_icons.h"
#include "tarnwell/gui/embedded_assets.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::widgets {

namespace {

// Ordered by length of name, not alphabetically, so find() and other binary searches cannot be
// used on it.
constexpr std::string_view all_icon_names[] = {
    "x",           "zap",          "ban",          "bell",          "copy",          "gift",          "hash",
    "lock",        "mail",         "plus",         "send",          "star",          "user",          "brand",
    "glyph",       "check",        "clock",        "crown",         "globe",         "house",         "minus",
    "power",       "split",        "google",       "split2",        "search",        "shield",        "signal",
    "square",      "ticket",       "wallet",       "pay-sbp",       "bitcoin",       "log-out",       "pay-card",
    "arrow-up",    "settings",     "star-fill",    "languages",     "file-text",     "crown-fill",    "pay-crypto",
    "arrow-down",  "smartphone",   "refresh-cw",   "arrow-right",   "circle-help",   "credit-card",   "chevron-left",
    "chevron-down", "chevron-right", "external-link", "message-circle",
};

// Binary search, so the table must be sorted by name in byte order; in an unsorted one, existing
// entries could be missed. The search stops at the first name not below the wanted one, which is
// why equality is checked: "bat" among "ban" and "bell" lands on "bell" and gives null.
const embedded::EmbeddedFile* find(std::span<const embedded::EmbeddedFile> table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const embedded::EmbeddedFile& f, std::string_view n) { return f.name < n; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

// The stock line icons stroke in currentColor, which an SVG renderer takes as black; ours
// are white so that the tint gives them any colour.
struct LineIcons {
  std::vector<std::string> documents;  // in the order of embedded::line_icons()

  // Every file is copied, even one without the word, so that positions here match those in the
  // embedded table.
  LineIcons() {
    for (const auto& f : embedded::line_icons()) {
      std::string doc(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
      // Resumes at the spot just replaced. The loop ends because the new text does not contain the
      // 12-character word.
      for (std::size_t at = doc.find("currentColor"); at != std::string::npos; at = doc.find("currentColor", at))
        doc.replace(at, 12, "#ffffff");
      documents.push_back(std::move(doc));
    }
  }
};

// The object lives until the program ends, so the spans icon_document returns into its strings
// stay valid.
const LineIcons& line_icons() {
  static const LineIcons icons;  // built once, read-only afterwards
  return icons;
}

std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Changes ASCII letters only and ignores the locale; bytes of multi-byte characters pass through
// unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::span<const unsigned char>> icon_document(std::string_view name, bool dark) {
  if (auto drawn = detail::drawn_icon(name, dark)) return bytes_of(*drawn);
  const auto table = embedded::line_icons();
  const auto* f = find(table, name);
  if (!f) return std::nullopt;
  // find() returns a pointer into the table, and its distance from the start is the index of the
  // recoloured copy.
  return bytes_of(line_icons().documents[static_cast<std::size_t>(f - table.data())]);
}

// Expects the code in the spelling of the table; flag() lowers it first.
std::optional<std::span<const unsigned char>> flag_document(std::string_view code) {
  const auto* f = find(embedded::flags(), code);
  if (!f) return std::nullopt;
  return f->bytes;
}

std::span<const std::string_view> icon_names() { return all_icon_names; }

std::span<const std::string_view> flag_codes() {
  static const std::vector<std::string_view> codes = [] {
    std::vector<std::string_view> v;
    for (const auto& f : embedded::flags()) v.push_back(f.name);
    return v;
  }();
  return codes;
}

// The rectangle is snapped to whole physical pixels, so the texture is not resampled across pixel
// borders.
void svg_image(const ImageSource& source, const Region& region, const Rect& rect) {
  Context& ctx = region.ctx();
  const float ppp = ctx.pixels_per_point() > 0 ? ctx.pixels_per_point() : 1.0f;
  // At 1.5 pixels per point, 10.4 is 15.6 pixels, which snaps to 16 and becomes 10.667 points.
  auto snap = [ppp](float v) { return std::round(v * ppp) / ppp; };
  const Rect r{{snap(rect.min.x), snap(rect.min.y)}, {snap(rect.max.x), snap(rect.max.y)}};
  // Snapping can reduce a very thin rectangle to nothing.
  if (r.width() <= 0 || r.height() <= 0) return;
  // Bytes are copied on the first use of a URI only; later calls with that URI do not replace
  // them.
  if (!ctx.has_bytes(source.uri))
    ctx.register_bytes(source.uri, std::vector<unsigned char>(source.bytes.begin(), source.bytes.end()));
  if (auto texture = ctx.image_texture(source.uri, r.size()))
    region.painter().image(*texture, r, source.tint, source.corner_radius);
}

void icon(const Region& region, std::string_view name, const Rect& rect, Color32 tint) {
  const bool dark = palette().dark;
  const auto doc = icon_document(name, dark);
  if (!doc) return;
  // The two brand variants differ in colour, so they need two cache entries.
  std::string uri = name == "brand" && dark ? std::string("bytes://svg/brand-dark.svg")
                                            : fmt::format("bytes://svg/{}.svg", name);
  svg_image(ImageSource{std::move(uri), *doc, tint, 0}, region, rect);
}

// An eighth of the width, held between 2 and 4 scaled points: at scale 1 a width of 24 gives 3 and
// one of 64 gives 4.
float flag_corner_radius(float width) {
  const float lo = 2.0f, hi = 4.0f * ui_scale();
  // Below a UI scale of 0.5 the range is empty; the smallest radius stands.
  const float r = hi < lo ? lo : std::clamp(width / 8.0f, lo, hi);
  return std::round(r);
}

// Draws the flag at 4:3 around the centre, so a width of 30 gives a height of 23. A code without a
// flag is shown as capital letters instead.
void flag(const Region& region, std::string_view code, float cx, float cy, float width) {
  const std::string lower = lower_ascii(code);
  const float height = std::round(0.75f * width);
  const Rect rect{{cx - width / 2, cy - height / 2}, {cx + width / 2, cy + height / 2}};
  if (const auto doc = flag_document(lower)) {
    const float radius = flag_corner_radius(width);
    svg_image(ImageSource{fmt::format("bytes://flag/{}.svg", lower), *doc, Color32::white(), radius}, region, rect);
    // A hairline edge keeps white flags apart from a white card.
    region.painter().rect_stroke(rect, radius, 1, Color32::premultiplied(0, 0, 0, 18));
    return;
  }
  StyledText(to_upper_utf8(code), FontFamily::Jk800, 0.4f * width, palette()[13])
      .paint_at(region, cx, cy, HAnchor::Center, VAnchor::Center);
}

}  // namespace tarnwell::gui::widgets
