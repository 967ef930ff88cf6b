#include <clocale>
#include <cwctype>

#include <locale.h>

#include "letter_case.h"

namespace tarnwell::gui::text {

namespace {

// A private C.UTF-8 locale: the process locale stays untouched.
locale_t utf8_locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

char32_t upper_case_letter(char32_t c) {
  if (const locale_t loc = utf8_locale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
  if (c < 0x80) return static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
  return c;
}

char32_t lower_case_letter(char32_t c) {
  if (const locale_t loc = utf8_locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
  if (c < 0x80) return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
  return c;
}

}  // namespace tarnwell::gui::text
