#include <clocale>
#include <cwctype>

#include <locale.h>

#include "upper_case.h"

namespace tarnwell::gui::text {

char32_t upper_case_letter(char32_t c) {
  // A private C.UTF-8 locale: the process locale stays untouched.
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8_locale) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8_locale));
  if (c < 0x80) return static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
  return c;
}

}  // namespace tarnwell::gui::text
