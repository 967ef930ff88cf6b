/*
 * Builds the list of the country dialog: the search text is trimmed and lower-cased into a needle,
 * the country table is filtered with it, and the hits are sorted with the home and detected
 * countries in front. Everything works on UTF-8 and depends only on the arguments.
 */
#include "tarnwell/gui/screens/picker_rows.h"

#include <algorithm>

#include "../text/letter_case.h"
#include "../text/utf8.h"

namespace tarnwell::gui {

namespace {

bool is_unicode_space(char32_t c) {
  // The White_Space property; iswspace leaves out the no-break spaces.
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string to_lower_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The loop has no step of its own because utf8::decode moves i past the character it reads.
  for (std::size_t i = 0; i < s.size();) {
    utf8::encode(text::lower_case_letter(utf8::decode(s, i)), out);
  }
  return out;
}

std::string picker_needle(std::string_view search) {
  std::size_t begin = 0, end = search.size();
  // Leading white space.
  for (std::size_t i = 0; i < search.size();) {
    const std::size_t at = i;
    if (!is_unicode_space(utf8::decode(search, i))) {
      begin = at;
      break;
    }
    // If the text is nothing but white space, begin ends at its size and the needle comes out
    // empty.
    begin = i;
  }
  // Trailing white space: walk forward remembering the end of the last other character.
  end = begin;
  // For " de " begin is 1 and end becomes 2, then 3; the last space leaves it there, so "de"
  // remains.
  for (std::size_t i = begin; i < search.size();)
    if (!is_unicode_space(utf8::decode(search, i))) end = i;
  return to_lower_utf8(search.substr(begin, end - begin));
}

// Expects a needle already lower-cased by picker_needle. Names match on any part, in the shown
// language or in English, but the code must match whole: "de" finds Sweden by its name and Germany
// by its code.
bool picker_row_matches(std::string_view needle, const PickerRow& row) {
  if (needle.empty()) return true;
  if (to_lower_utf8(row.name).find(needle) != std::string::npos) return true;
  if (to_lower_utf8(i18n::country_name(row.code, i18n::Lang::En)).find(needle) != std::string::npos) return true;
  return to_lower_utf8(row.code) == needle;
}

std::vector<PickerRow> collect_picker_rows(const i18n::CountryTable& table, i18n::Lang lang, std::string_view search) {
  const std::string needle = picker_needle(search);
  std::vector<PickerRow> rows;
  for (const auto& [code, info] : table) {
    PickerRow row{code, i18n::country_name(code, lang)};
    if (picker_row_matches(needle, row)) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tarnwell::gui

namespace tarnwell::gui::screens::servers {

namespace {

// Home is tested first, so a country that is both home and detected falls into group 0.
int picker_group(std::string_view home, const std::optional<std::string>& locale, std::string_view code) {
  if (code == home) return 0;
  if (locale && code == *locale) return 1;
  return 2;
}

}  // namespace

bool picker_order(std::string_view home, const std::optional<std::string>& locale, const PickerRow& a,
                  const PickerRow& b) {
  const int ga = picker_group(home, locale, a.code), gb = picker_group(home, locale, b.code);
  if (ga != gb) return ga < gb;
  return a.name < b.name;  // bytes, then length
}

void sort_picker_rows(std::vector<PickerRow>& rows, std::string_view home, const std::optional<std::string>& locale) {
  // Rows of the same group and name keep the order in which they were collected.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const PickerRow& a, const PickerRow& b) { return picker_order(home, locale, a, b); });
}

}  // namespace tarnwell::gui::screens::servers
