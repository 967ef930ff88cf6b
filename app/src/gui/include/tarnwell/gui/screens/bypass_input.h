#pragma once
// What the bypass screen stores for a typed entry, and the add step of its two forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::gui::screens::bypass {

enum class Kind : std::uint8_t { Domain = 0, Cidr = 1 };

// The stored form of a typed domain: trimmed, without a leading "*.", lower-case, and a
// name with letters beyond ASCII in its ASCII (IDNA A-label) form, which is what the
// router sees in Host headers and SNI. None when the entry is refused.
std::optional<std::string> stored_domain(std::string_view typed);

// The stored form of a typed IPv4 range: dotted decimal without leading zeros and with
// /32 when no prefix was typed. None when the entry is refused.
std::optional<std::string> stored_cidr(std::string_view typed);

std::optional<std::string> stored_entry(Kind kind, std::string_view typed);

enum class AddResult : std::uint8_t {
  Nothing,    // the input is empty or only white space
  Refused,    // the error flag is set, the input stays as typed
  Duplicate,  // already listed: the input and the error are cleared
  Added,      // appended at the end; the input and the error are cleared
};

// One submit of a form: checks the input, and appends its stored form unless the list
// already holds it.
AddResult add_entry(std::vector<std::string>& list, std::string& input, bool& error, Kind kind);

}  // namespace tarnwell::gui::screens::bypass
