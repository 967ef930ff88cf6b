#include "tarnwell/gui/soft_wrap.h"

#include <algorithm>

namespace tarnwell::gui {

namespace {

constexpr std::string_view kSoft = "\r\n";

bool soft_at(std::string_view shown, std::size_t i) { return shown.substr(i, 2) == kSoft; }

// The end of the UTF-8 sequence that starts at p, bounded by end.
const char* next_char(const char* p, const char* end) {
  ++p;
  while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
  return p;
}

}  // namespace

std::string soft_wrap(std::string_view plain, const BreakAt& break_at) {
  std::string text;
  text.reserve(plain.size());
  for (char c : plain)
    if (c != '\r') text.push_back(c);
  std::string shown;
  shown.reserve(text.size() + text.size() / 16);
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  while (p < end) {
    const char* line_end = std::find(p, end, '\n');
    while (p < line_end) {
      const char* brk = break_at(p, line_end);
      if (brk <= p) brk = next_char(p, line_end);  // a line always takes at least one letter
      // The blanks after a word end its line (ImGui's own wrapping drops them at the break),
      // so no line but the first starts with one.
      while (brk < line_end && (*brk == ' ' || *brk == '\t')) ++brk;
      if (brk >= line_end) break;
      shown.append(p, brk);
      shown.append(kSoft);
      p = brk;
    }
    shown.append(p, line_end);
    p = line_end;
    if (p < end) {
      shown.push_back('\n');
      ++p;
    }
  }
  return shown;
}

std::string strip_soft_breaks(std::string_view shown) {
  std::string plain;
  plain.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (soft_at(shown, i)) {
      ++i;
      continue;
    }
    plain.push_back(shown[i]);
  }
  return plain;
}

std::size_t shown_to_plain(std::string_view shown, std::size_t at) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < std::min(at, shown.size()); ++i) {
    if (soft_at(shown, i)) {
      ++i;
      continue;
    }
    ++plain;
  }
  return plain;
}

std::size_t plain_to_shown(std::string_view shown, std::size_t at) {
  std::size_t plain = 0, i = 0;
  while (i < shown.size()) {
    if (soft_at(shown, i)) {
      i += 2;
      continue;
    }
    if (plain == at) break;
    ++plain;
    ++i;
  }
  return i;
}

}  // namespace tarnwell::gui
