/*
 * Names a screen by indexing a table with its kind; a ticket adds its slug, as in Ticket("t9").
 */
#include "tarnwell/gui/screen.h"

namespace tarnwell::gui {

std::string to_string(const Screen& screen) {
  // The order must match Screen::Kind, whose value is the index.
  static constexpr const char* names[] = {"Home",    "Servers", "Account",   "Payment", "Redeem", "Devices",
                                          "Support", "Ticket",  "NewTicket", "Route",   "Bypass", "Settings"};
  std::string name = names[static_cast<std::size_t>(screen.kind)];
  if (screen.kind == Screen::Kind::Ticket) name += "(\"" + screen.slug + "\")";
  return name;
}

}  // namespace tarnwell::gui
