#include "i18n/format.h"

namespace tarnwell::i18n {

std::string format_placeholders(std::string_view text, std::span<const std::string_view> args) {
  std::string current(text);
  std::string next;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string placeholder = "{" + std::to_string(i) + "}";
    if (current.find(placeholder) == std::string::npos) continue;
    next.clear();
    std::size_t from = 0;
    for (std::size_t at; (at = current.find(placeholder, from)) != std::string::npos;
         from = at + placeholder.size()) {
      next.append(current, from, at - from).append(args[i]);
    }
    next.append(current, from, std::string::npos);
    current.swap(next);
  }
  return current;
}

std::string format_placeholders(std::string_view text,
                                std::initializer_list<std::string_view> args) {
  return format_placeholders(text, std::span<const std::string_view>(args.begin(), args.size()));
}

std::string format_placeholders(std::string_view text, const std::vector<std::string>& args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  return format_placeholders(text, std::span<const std::string_view>(views));
}

}  // namespace tarnwell::i18n
