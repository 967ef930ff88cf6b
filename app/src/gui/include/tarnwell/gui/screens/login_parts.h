#pragma once
// The pieces of the sign-in page: its header, labels, divider and footer link, the
// pairing-code filter and the checks an e-mail form makes before anything is sent.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::screens::login {

// The code field keeps at most this many characters.
inline constexpr std::size_t code_max_length = 12;

// The logo, title and subtitle block. A short page shows the logo and title on one row and
// the subtitle only when subtitle_when_short is set.
void brand_header(Region& ui, float width, bool short_page, std::string_view title, std::string_view subtitle,
                  bool subtitle_when_short);

// The small label above a field, then a gap of 6.
void field_label(const Palette& palette, Region& ui, std::string_view text);

// A centred one-line row: the optional prefix in muted text, the link in accent. True when
// the row was clicked anywhere.
bool footer_link(Region& ui, float width, std::optional<std::string_view> prefix, std::string_view link);

// A row with the text centred between two hairlines.
void divider(Region& ui, float width, std::string_view text);

// Keeps "-" and ASCII letters and digits (letters in upper case), drops everything else, and
// stops after max_length kept characters.
std::string normalize_code(std::string_view text, std::size_t max_length);

// What the e-mail form holds when it is submitted.
struct EmailForm {
  std::string_view email, password, confirm;
  bool register_account = false;
};

// The i18n key of the first rule the form breaks, or nothing when it may be sent: e-mail
// (trimmed) and password filled, and when creating an account a confirmation, at least six
// characters and a match.
std::optional<std::string_view> check_email_form(const EmailForm& form);

// Leading and trailing white space removed.
std::string_view trim(std::string_view text);

// The gap above the bottom link of the create-account and code forms. In the compact
// layout it grows to pin the link to the page's bottom while the form leaves room.
float bottom_gap(bool compact, bool short_page, float inner_height, float used_height);

}  // namespace tarnwell::gui::screens::login
