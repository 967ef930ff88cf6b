/*
 * Derives a short upper-case mark from the part of an email address before the '@', with "TW" when
 * that part holds nothing usable.
 */
#include "tarnwell/gui/screens/account_initials.h"

#include <vector>

#include "tarnwell/gui/styled_text.h"
#include "../text/utf8.h"

namespace tarnwell::gui::screens::account {

namespace {

// The first n characters (code points) of s.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) (void)utf8::decode(s, i);
  return s.substr(0, i);
}

}  // namespace

std::string initials(std::string_view email) {
  const std::string_view local = email.substr(0, email.find('@'));
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last piece is closed like the others. In
  // "anna..b-lee" the empty piece between the dots is dropped, leaving "anna", "b" and "lee", and
  // the result is "AB".
  for (std::size_t i = 0; i <= local.size(); ++i) {
    if (i == local.size() || local[i] == '.' || local[i] == '_' || local[i] == '-' || local[i] == '+') {
      if (i > start) pieces.push_back(local.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.empty()) return "TW";
  std::string out;
  if (pieces.size() >= 2) {
    out.append(first_chars(pieces[0], 1));
    out.append(first_chars(pieces[1], 1));
  } else {
    out.append(first_chars(pieces[0], 2));
  }
  return to_upper_utf8(out);
}

}  // namespace tarnwell::gui::screens::account
