#include <windows.h>

#include "letter_case.h"

namespace tarnwell::gui::text {

namespace {

// The invariant locale's mapping, on the letter's UTF-16 form (one unit or a pair).
char32_t map_letter(char32_t c, DWORD how) {
  wchar_t in[2];
  int n = 1;
  if (c >= 0x10000 && c <= 0x10FFFF) {
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else if (c < 0xD800 || (c > 0xDFFF && c < 0x10000)) {
    in[0] = static_cast<wchar_t>(c);
  } else {
    return c;
  }
  wchar_t out[2];
  const int m = LCMapStringEx(LOCALE_NAME_INVARIANT, how, in, n, out, 2, nullptr, nullptr, 0);
  if (m == 1 && n == 1) return static_cast<char32_t>(out[0]);
  if (m == 2 && n == 2 && out[0] >= 0xD800 && out[0] < 0xDC00)
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
  return c;
}

}  // namespace

char32_t upper_case_letter(char32_t c) { return map_letter(c, LCMAP_UPPERCASE); }
char32_t lower_case_letter(char32_t c) { return map_letter(c, LCMAP_LOWERCASE); }

}  // namespace tarnwell::gui::text
