#pragma once
// The rows of the home-country dialog: every country of the table with its display name,
// filtered by the search text and put in the dialog's order. Nothing here draws.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/countries.h"
#include "i18n/lang.h"

namespace tarnwell::gui {

struct PickerRow {
  std::string code;  // upper case, as the table keys it
  std::string name;  // in the UI language
  friend bool operator==(const PickerRow&, const PickerRow&) = default;
};

// The search text as the rows are matched against it: Unicode white space trimmed from
// both ends, then lower-cased.
std::string picker_needle(std::string_view search);

// Whether a row stays for a needle (already trimmed and lower-cased): an empty needle, a
// display or English name containing it, or a code equal to it.
bool picker_row_matches(std::string_view needle, const PickerRow& row);

// The rows of the table that match the search text, in table order.
std::vector<PickerRow> collect_picker_rows(const i18n::CountryTable& table, i18n::Lang lang, std::string_view search);

// Unicode lower case of UTF-8 text (simple case mapping).
std::string to_lower_utf8(std::string_view s);

}  // namespace tarnwell::gui

namespace tarnwell::gui::screens::servers {

// Less-than for the dialog: the home country first, then the locale's country, then the
// rest; by name (bytes) within each.
bool picker_order(std::string_view home, const std::optional<std::string>& locale, const PickerRow& a,
                  const PickerRow& b);

// A stable sort of the rows by picker_order.
void sort_picker_rows(std::vector<PickerRow>& rows, std::string_view home, const std::optional<std::string>& locale);

}  // namespace tarnwell::gui::screens::servers
