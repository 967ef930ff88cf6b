#pragma once
// Icons of our own drawing: the brand mark and its bolt, the filled star and crown, the
// sign-in and payment logos and the line pictures the stock set lacks.
#include <optional>
#include <span>
#include <string_view>

namespace tarnwell::gui::widgets::detail {

std::optional<std::string_view> drawn_icon(std::string_view name, bool dark);
std::span<const std::string_view> drawn_icon_names();

}  // namespace tarnwell::gui::widgets::detail
