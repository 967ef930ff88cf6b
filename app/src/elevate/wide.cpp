#include "elevate/elevate.h"
#include "platform/utf16.h"

namespace tarnwell::elevate {

std::u16string to_wide_nul(std::string_view s) {
  std::u16string out = platform::utf8_to_utf16(s);
  out.push_back(u'\0');
  return out;
}

}  // namespace tarnwell::elevate
