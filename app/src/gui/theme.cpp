#include "tarnwell/gui/theme.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnwell/gui/context.h"
#include "tarnwell/gui/embedded_fonts.h"
#include "tw/log.h"

namespace tarnwell::gui {

std::atomic<bool> DARK_THEME{false};

namespace {

using C = Color32;

Palette build_dark() {
  Palette p;
  p.dark = true;
  p.colors = {
      C::hex(0x7B5BFF), C::hex(0x8E72FF), C::hex(0x5B3FE4), C::hex(0xA892FF), C::hex(0x6A50E8),
      C::hex(0x2D2459), C::hex(0x1E1840), C::hex(0x16112E), C::hex(0xF4F5F9), C::hex(0xE8EAF2),
      C::hex(0xD2D5E2), C::hex(0xB6BAD0), C::hex(0x9CA0B4), C::hex(0x7A8099), C::hex(0x5E6480),
      C::hex_alpha(0xFFFFFF, 41), C::hex_alpha(0xFFFFFF, 26), C::hex_alpha(0xFFFFFF, 15),
      C::hex(0x1A2138), C::hex(0x141A2B),
      C::hex(0x10D068), C::hex_alpha(0x10D068, 46), C::hex(0x10D068),
      C::hex(0xF5A623), C::hex_alpha(0xF5A623, 41), C::hex(0xF5A623),
      C::hex(0xFF5466), C::hex_alpha(0xFF5466, 46), C::hex(0xFF5466),
      C::hex(0x1A2138), C::hex(0x222B47), C::hex(0x0F1424), C::hex(0x0B1120), C::hex(0x141A2B),
      C::hex(0x5145E5), C::hex(0x783AEC),
      C::hex_alpha(0x000000, 89), C::hex_alpha(0x000000, 115), C::hex_alpha(0x7B5BFF, 115),
      C::hex_alpha(0x7B5BFF, 140), C::hex_alpha(0xFFFFFF, 26), C::hex_alpha(0x000000, 140),
  };
  return p;
}

Palette build_light() {
  Palette p;
  p.dark = false;
  p.colors = {
      C::hex(0x5B3FE4), C::hex(0x6B4FE8), C::hex(0x4A32C4), C::hex(0x8B74F0), C::hex(0xB5A5F6),
      C::hex(0xE4DEFB), C::hex(0xF1EDFE), C::hex(0xF8F6FF), C::hex(0x0B0B1A), C::hex(0x141427),
      C::hex(0x1F1F36), C::hex(0x2F2F4A), C::hex(0x4B4B66), C::hex(0x6C6C87), C::hex(0x9A9AB0),
      C::hex(0xC6C6D4), C::hex(0xE4E4ED), C::hex(0xEEEEF4),
      C::hex(0xF5F5F9), C::hex(0xFAFAFC),
      C::hex(0x10B981), C::hex(0xD1FAE5), C::hex(0x065F46),
      C::hex(0xF59E0B), C::hex(0xFEF3C7), C::hex(0x92400E),
      C::hex(0xEF4444), C::hex(0xFEE2E2), C::hex(0x991B1B),
      C::hex(0xFFFFFF), C::hex(0xF5F5F9), C::hex(0xFAFAFC), C::hex(0xF5F5F9), C::hex(0xFAFAFC),
      C::hex(0x5145E5), C::hex(0x783AEC),
      C::hex_alpha(0x16112E, 15), C::premultiplied(1, 1, 4, 20), C::hex_alpha(0x5B3FE4, 89),
      C::hex_alpha(0x5B3FE4, 115), C::premultiplied(2, 1, 5, 26), C::hex_alpha(0x0B0B1A, 115),
  };
  return p;
}

constexpr std::string_view family_names[font_family_count] = {
    "jk400", "jk600", "jk700", "jk800", "mono400", "mono700", "proportional", "monospace"};

thread_local float current_ui_scale = 1.0f;

}  // namespace

const Palette& dark_palette() {
  static const Palette p = build_dark();  // guarded once by the language
  return p;
}

const Palette& light_palette() {
  static const Palette p = build_light();
  return p;
}

const Palette& palette() { return DARK_THEME.load(std::memory_order_relaxed) ? dark_palette() : light_palette(); }

std::string_view family_name(FontFamily f) { return family_names[static_cast<std::size_t>(f)]; }

std::optional<FontFamily> family_from_name(std::string_view name) {
  for (std::size_t i = 0; i < font_family_count; ++i)
    if (family_names[i] == name) return static_cast<FontFamily>(i);
  return std::nullopt;
}

FontId font(float size, FontWeight weight) {
  switch (weight) {
    case FontWeight::Regular: return {size, FontFamily::Jk400};
    case FontWeight::SemiBold: return {size, FontFamily::Jk600};
    case FontWeight::Bold: return {size, FontFamily::Jk700};
    case FontWeight::ExtraBold: return {size, FontFamily::Jk800};
  }
  return {size, FontFamily::Jk400};
}

namespace {
std::span<const unsigned char> embedded_font(std::string_view name) {
  for (const auto& f : embedded::fonts())
    if (f.name == name) return f.bytes;
  return {};
}
}  // namespace

FontDefinitions FontDefinitions::defaults() {
  FontDefinitions d;
  d.font_data.emplace_back("dejavu", embedded_font("dejavu"));
  d.family(FontFamily::Proportional) = {"dejavu"};
  d.family(FontFamily::Monospace) = {"dejavu"};
  return d;
}

FontDefinitions theme_font_definitions() {
  FontDefinitions defs = FontDefinitions::defaults();
  const std::vector<std::string> default_list = defs.family(FontFamily::Proportional);
  for (const auto& f : embedded::fonts())
    if (f.name != "dejavu") defs.font_data.emplace_back(std::string(f.name), f.bytes);

  auto with_defaults = [&](std::vector<std::string> list) {
    list.insert(list.end(), default_list.begin(), default_list.end());
    return list;
  };
  for (int w : {400, 600, 700, 800}) {
    auto family = family_from_name(fmt::format("jk{}", w));
    defs.family(*family) = with_defaults(
        {fmt::format("jakarta{}", w), fmt::format("manrope{}", w), w >= 700 ? "jbmono700" : "jbmono400"});
  }
  for (int w : {400, 700}) {
    auto family = family_from_name(fmt::format("mono{}", w));
    defs.family(*family) = with_defaults({fmt::format("jbmono{}", w), fmt::format("manrope{}", w)});
  }
  defs.family(FontFamily::Proportional) = with_defaults({"jakarta600", "manrope600"});
  defs.family(FontFamily::Monospace) = with_defaults({"jbmono400"});
  return defs;
}

float ui_scale() { return current_ui_scale; }
void set_ui_scale(float scale) { current_ui_scale = scale; }

std::int8_t scale_margin_side(std::int8_t v, float scale) {
  if (v >= -2 && v <= 2) return v;
  const double scaled = std::round(static_cast<double>(v) * static_cast<double>(scale));  // halves away from zero
  return static_cast<std::int8_t>(std::clamp(scaled, -128.0, 127.0));
}

Margin scaled_margin(std::int8_t left, std::int8_t right, std::int8_t top, std::int8_t bottom) {
  const float s = ui_scale();
  return {scale_margin_side(left, s), scale_margin_side(right, s), scale_margin_side(top, s),
          scale_margin_side(bottom, s)};
}

namespace {

ImVec4 vec4(Color32 c) { return ImGui::ColorConvertU32ToFloat4(to_imgui(c)); }

void apply_visuals(ImGuiStyle& style, const Palette& p) {
  if (p.dark)
    ImGui::StyleColorsDark(&style);
  else
    ImGui::StyleColorsLight(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec4(p[8]);
  c[ImGuiCol_WindowBg] = vec4(p[29]);
  c[ImGuiCol_ChildBg] = vec4(p[29]);
  c[ImGuiCol_PopupBg] = vec4(p[29]);
  c[ImGuiCol_FrameBg] = vec4(p[32]);  // text-edit backgrounds
  c[ImGuiCol_TextSelectedBg] = vec4(p[5]);
  c[ImGuiCol_NavHighlight] = vec4(p[0]);
  c[ImGuiCol_Separator] = vec4(p[17]);
  c[ImGuiCol_Border] = vec4(p[17]);
  c[ImGuiCol_CheckMark] = vec4(p[0]);
  // Scroll bars float over the content in the foreground colour, invisible at rest.
  const Color32 fg = p[8];
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = vec4(fg.gamma_multiply(0.6f));
  c[ImGuiCol_ScrollbarGrabHovered] = vec4(fg.gamma_multiply(0.6f));
  c[ImGuiCol_ScrollbarGrabActive] = vec4(fg.gamma_multiply(1.0f));
}

void apply_style(ImGuiStyle& style) {
  style.ItemSpacing = ImVec2(0, 0);  // every gap in the screens is explicit
  style.ItemInnerSpacing = ImVec2(0, 0);
  style.WindowPadding = ImVec2(0, 0);
  style.FramePadding = ImVec2(0, 0);
  style.WindowBorderSize = 0;
  style.FrameBorderSize = 0;
  style.WindowRounding = 0;
  style.ScrollbarSize = 6;
  style.GrabMinSize = 12;
  style.ScrollbarRounding = 3;
}

}  // namespace

void install_theme(Context& ctx) {
  if (auto st = ctx.set_fonts(theme_font_definitions()); !st)
    TW_ERROR("tarnwell::gui::theme", "fonts not installed: {}", st.error().report());
  const Palette& p = palette();
  ctx.set_dark_mode(p.dark);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx.imgui());
  ImGuiStyle& style = ImGui::GetStyle();
  apply_visuals(style, p);
  apply_style(style);
  ImGui::SetCurrentContext(previous);
}

}  // namespace tarnwell::gui
