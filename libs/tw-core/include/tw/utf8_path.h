#pragma once
// Paths from and to UTF-8 texts. The program's texts are UTF-8 on every system, but a path
// made from a char string on Windows is read in a narrow code page, which cannot hold
// every name ("C:\Users\Иван"); char8_t is always read as UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace tw {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tw
