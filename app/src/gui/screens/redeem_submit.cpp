/*
 * Trims the redeem code and sends it to the backend, one request at a time.
 */
#include "tarnwell/gui/screens/redeem_submit.h"

#include "../text/utf8.h"

namespace tarnwell::gui::screens::redeem {

namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trimmed_code(std::string_view code) {
  // Starting with begin at the size and end at 0 marks that no character was found, so blank text
  // gives an empty string.
  std::size_t begin = code.size(), end = 0;
  for (std::size_t i = 0; i < code.size();) {
    const std::size_t at = i;
    if (!is_space(utf8::decode(code, i))) {
      if (begin == code.size()) begin = at;
      end = i;
    }
  }
  return begin < end ? std::string(code.substr(begin, end - begin)) : std::string();
}

void submit(App& app) {
  std::string code = trimmed_code(app.redeem_code);
  if (code.empty() || app.redeem_busy) return;
  // Set before sending, so a second call returns early while it stays set.
  app.redeem_busy = true;
  app.redeem_error.reset();
  app.send(backend::command::Redeem{std::move(code)});
}

}  // namespace tarnwell::gui::screens::redeem
