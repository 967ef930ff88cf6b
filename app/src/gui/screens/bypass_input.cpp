/*
 * Turns what the user typed into the form kept in the bypass lists, and adds it there. Both kinds
 * are trimmed and checked first, then rewritten, so that different spellings of one entry compare
 * equal. add_entry relies on this for its duplicate test, which is a plain string comparison.
 */
#include "tarnwell/gui/screens/bypass_input.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#if defined(_WIN32)
#include "platform/idn.h"
#else
#include <idn2.h>
#endif

#include "routing/custom_rules.h"
#include "routing/routing_lists.h"
#include "routing/text.h"

namespace tarnwell::gui::screens::bypass {

namespace {

bool is_ascii(std::string_view s) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTS #46 processing (case folding and normalisation included) to the A-label form; on
// Windows the system's IdnToAscii.
std::optional<std::string> to_ascii_name(std::string_view name) {
#if defined(_WIN32)
  return platform::idn_to_ascii(name);
#else
  const std::string input(name);
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(input.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || out == nullptr) {
    // out may still be null here, which free accepts.
    std::free(out);
    return std::nullopt;
  }
  std::string converted(out);
  idn2_free(out);
  return converted;
#endif
}

int part_value(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

}  // namespace

std::optional<std::string> stored_domain(std::string_view typed) {
  const std::string_view text = routing::trim(typed);
  if (!routing::is_valid_custom_domain(text)) return std::nullopt;
  // Remembered only to check the converted name in the form it was typed; the stored name has no
  // "*.".
  const bool wildcard = text.starts_with("*.");
  const std::string name = routing::strip_wildcard(text);
  if (is_ascii(name)) return routing::ascii_lower(name);
  auto converted = to_ascii_name(name);
  // The mapping may change the name's shape (a full-width dot, a folded letter); what is
  // stored has to pass the same check as a name typed in ASCII.
  if (!converted || !routing::is_valid_custom_domain(wildcard ? "*." + *converted : *converted)) return std::nullopt;
  return converted;
}

// Rebuilds the address from its numbers, so a part read as "007" is written as "7". A suffix from
// the slash on is carried over as typed before cidr_of_entry gets the whole.
std::optional<std::string> stored_cidr(std::string_view typed) {
  const std::string_view text = routing::trim(typed);
  if (!routing::parse_cidr(text)) return std::nullopt;
  const auto slash = text.find('/');
  std::string_view address = text.substr(0, slash);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const auto dot = address.find('.');
    if (i > 0) out += '.';
    out += std::to_string(part_value(address.substr(0, dot)));
    // The last part has no dot after it, so the rest of the view is dropped instead of stepping
    // past its end.
    address.remove_prefix(dot == std::string_view::npos ? address.size() : dot + 1);
  }
  return routing::cidr_of_entry(slash == std::string_view::npos ? out : out + std::string(text.substr(slash)));
}

std::optional<std::string> stored_entry(Kind kind, std::string_view typed) {
  return kind == Kind::Domain ? stored_domain(typed) : stored_cidr(typed);
}

AddResult add_entry(std::vector<std::string>& list, std::string& input, bool& error, Kind kind) {
  const std::string_view typed = routing::trim(input);
  const auto stored = stored_entry(kind, typed);
  if (!stored) {
    // An empty field is no error; other refused text stays in the input so the user can correct
    // it.
    if (typed.empty()) return AddResult::Nothing;
    error = true;
    return AddResult::Refused;
  }
  const bool listed = std::find(list.begin(), list.end(), *stored) != list.end();
  if (!listed) list.push_back(*stored);
  // A duplicate clears the field as well. typed is a view into input and must not be used after
  // this.
  input.clear();
  error = false;
  return listed ? AddResult::Duplicate : AddResult::Added;
}

}  // namespace tarnwell::gui::screens::bypass
