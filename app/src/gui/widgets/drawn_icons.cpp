/*
 * Holds hand-drawn SVG documents as constant text and looks them up by name. The caller in
 * icons.cpp asks here before it searches the stock line icons, so a name answered here wins over a
 * stock icon of the same name. Results are views of constants with static storage and stay valid
 * for the whole run, with nothing to free. Single-colour pictures are drawn in white, because the
 * tint given at paint time multiplies the picture's colours and white takes on any tint exactly.
 */
#include "drawn_icons.h"

#include <algorithm>

namespace tarnwell::gui::widgets::detail {

namespace {

// The brand mark: a rounded square in the theme's gradient carrying a white bolt.
constexpr std::string_view brand_light =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">)svg"
    R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="40" y2="40" gradientUnits="userSpaceOnUse">)svg"
    R"svg(<stop offset="0" stop-color="#6B4FE8"/><stop offset="1" stop-color="#5B3FE4"/></linearGradient></defs>)svg"
    R"svg(<rect x="0" y="0" width="40" height="40" rx="10" fill="url(#g)"/>)svg"
    R"svg(<path d="M23 7.5 L12.5 22 H19.5 L17 32.5 L27.5 18 H20.5 Z" fill="#ffffff" stroke="#ffffff" stroke-width="1.2" )svg"
    R"svg(stroke-linejoin="round"/>)svg"
    R"svg(</svg>)svg";
// Same geometry as brand_light; only the two gradient stops differ. The bolt path also appears in
// glyph, so a change to its shape has to be made in all three documents or the mark will look
// different between themes.
constexpr std::string_view brand_dark =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">)svg"
    R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="40" y2="40" gradientUnits="userSpaceOnUse">)svg"
    R"svg(<stop offset="0" stop-color="#8E72FF"/><stop offset="1" stop-color="#7B5BFF"/></linearGradient></defs>)svg"
    R"svg(<rect x="0" y="0" width="40" height="40" rx="10" fill="url(#g)"/>)svg"
    R"svg(<path d="M23 7.5 L12.5 22 H19.5 L17 32.5 L27.5 18 H20.5 Z" fill="#ffffff" stroke="#ffffff" stroke-width="1.2" )svg"
    R"svg(stroke-linejoin="round"/>)svg"
    R"svg(</svg>)svg";
// The bolt alone.
constexpr std::string_view glyph =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" viewBox="0 0 40 40">)svg"
    R"svg(<path d="M23 7.5 L12.5 22 H19.5 L17 32.5 L27.5 18 H20.5 Z" fill="#ffffff" stroke="#ffffff" stroke-width="1.2" )svg"
    R"svg(stroke-linejoin="round"/>)svg"
    R"svg(</svg>)svg";

// The stroke has the colour of the fill and round joins, which softens the points of the star and
// widens the shape by 0.75 on each side. The topmost point at 2.6 thus reaches 1.85, still inside
// the 24-unit view box; a larger star or a thicker stroke has to keep that room.
constexpr std::string_view star_fill =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)svg"
    R"svg(<path d="M12 2.6 L14.41 9.28 L21.51 9.51 L15.9 13.87 L17.88 20.69 L12 16.7 L6.12 20.69 L8.1 13.87 )svg"
    R"svg(L2.49 9.51 L9.59 9.28 Z" fill="#ffffff" stroke="#ffffff" stroke-width="1.5" stroke-linejoin="round"/></svg>)svg";

// White fill is set on the root and inherited by both the crown and the bar below it, while only
// the crown has a stroke. That stroke carries its lower edge from 17.5 to 18, and the bar begins
// at 19, so a gap of one unit separates the two.
constexpr std::string_view crown_fill =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="#ffffff">)svg"
    R"svg(<path d="M2.5 7.5 L7.5 11.5 L12 4 L16.5 11.5 L21.5 7.5 L19.5 17.5 H4.5 Z" stroke="#ffffff" )svg"
    R"svg(stroke-width="1" stroke-linejoin="round"/><rect x="4.5" y="19" width="15" height="2.2" rx="1.1"/></svg>)svg";

// The four-colour G: a ring of four arcs, open at the upper right, with the blue bar.
constexpr std::string_view google =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 48 48">)svg"
    R"svg(<g fill="none" stroke-width="8">)svg"
    R"svg(<path d="M12.51 14.36 A15 15 0 0 1 35.15 13.96" stroke="#FF3D00"/>)svg"
    R"svg(<path d="M12.51 33.64 A15 15 0 0 1 12.51 14.36" stroke="#FFC107"/>)svg"
    R"svg(<path d="M34.61 34.61 A15 15 0 0 1 12.51 33.64" stroke="#4CAF50"/>)svg"
    R"svg(<path d="M39 24 A15 15 0 0 1 34.61 34.61" stroke="#1976D2"/></g>)svg"
    R"svg(<rect x="24" y="20" width="19" height="8" fill="#1976D2"/></svg>)svg";

// A pinwheel of four parts around the centre.
constexpr std::string_view pay_sbp =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)svg"
    R"svg(<path d="M12 12 L3 3 H12 Z" fill="#1F8A5B"/>)svg"
    R"svg(<path d="M12 12 L21 3 V12 Z" fill="#E2342D"/>)svg"
    R"svg(<path d="M12 12 L21 21 H12 Z" fill="#3F6FD8"/>)svg"
    R"svg(<path d="M12 12 L3 21 V12 Z" fill="#F49B1C"/></svg>)svg";

// Line pictures in the stock set's form (white strokes of width 2, round ends).
// A trunk with a branch leaving it: three nodes.
constexpr std::string_view split2 =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )svg"
    R"svg(stroke="#ffffff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<circle cx="6" cy="5" r="2.5"/><circle cx="6" cy="19" r="2.5"/><circle cx="18" cy="7" r="2.5"/>)svg"
    R"svg(<path d="M6 7.5 V16.5"/><path d="M18 9.5 C18 14 6 12 6 16.5"/>)svg"
    R"svg(</svg>)svg";

// A bank card with its chip.
constexpr std::string_view pay_card =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )svg"
    R"svg(stroke="#ffffff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<rect x="2" y="5" width="20" height="14" rx="2"/><rect x="5" y="9" width="5" height="4" rx="1"/>)svg"
    R"svg(<path d="M14 15 H18"/></svg>)svg";

// A coin carrying the generic currency sign.
constexpr std::string_view pay_crypto =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )svg"
    R"svg(stroke="#ffffff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<circle cx="12" cy="12" r="10"/><circle cx="12" cy="12" r="3.2"/>)svg"
    R"svg(<path d="M7.5 7.5 L9.7 9.7"/><path d="M16.5 7.5 L14.3 9.7"/><path d="M7.5 16.5 L9.7 14.3"/>)svg"
    R"svg(<path d="M16.5 16.5 L14.3 14.3"/></svg>)svg";

// Has to list exactly the names that drawn_icon answers, and nothing enforces it: a new picture
// needs an entry here and a branch there. The brand mark appears once, as its two variants share
// one name.
constexpr std::string_view names[] = {"brand",   "crown-fill", "glyph",  "google", "pay-card",
                                      "pay-crypto", "pay-sbp", "split2", "star-fill"};

}  // namespace

// Names match exactly, including case, so "Brand" finds nothing. An empty result is an ordinary
// answer that tells icon_document to go on to the stock icons.
std::optional<std::string_view> drawn_icon(std::string_view name, bool dark) {
  // The brand mark is the one picture that depends on the theme; for the other names dark has no
  // effect. A cache keyed by name alone would therefore mix up its two variants.
  if (name == "brand") return dark ? brand_dark : brand_light;
  if (name == "glyph") return glyph;
  // A separate name from the outline "star" of the stock set, so both forms can be asked for; the
  // same holds for "crown-fill" and "crown".
  if (name == "star-fill") return star_fill;
  if (name == "crown-fill") return crown_fill;
  // This picture and "pay-sbp" carry several colours of their own, which only a white tint leaves
  // unchanged.
  if (name == "google") return google;
  if (name == "pay-sbp") return pay_sbp;
  // This one and the two below are white outlines without a fill, so the tint colours the lines
  // and the background shows through between them.
  if (name == "split2") return split2;
  if (name == "pay-card") return pay_card;
  if (name == "pay-crypto") return pay_crypto;
  return std::nullopt;
}

// The span covers a constant array, so callers may keep it.
std::span<const std::string_view> drawn_icon_names() { return names; }

}  // namespace tarnwell::gui::widgets::detail
