#pragma once
// The screens of the signed-in application. The order is also the numeric tag.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwell::gui {

struct Screen {
  enum class Kind : std::uint8_t {
    Home, Servers, Account, Payment, Redeem, Devices, Support, Ticket, NewTicket, Route, Bypass, Settings
  };
  Kind kind = Kind::Home;
  std::string slug;  // Ticket only: the support request shown

  static Screen of(Kind kind) { return Screen{kind, {}}; }
  static Screen ticket(std::string slug) { return Screen{Kind::Ticket, std::move(slug)}; }

  // Equal when the kinds are, and for Ticket also the slugs.
  friend bool operator==(const Screen& a, const Screen& b) {
    return a.kind == b.kind && (a.kind != Kind::Ticket || a.slug == b.slug);
  }
};

// "Home", "Servers", …; a ticket prints as Ticket("slug").
inline std::string to_string(const Screen& screen) {
  static constexpr const char* names[] = {"Home",    "Servers", "Account",   "Payment", "Redeem", "Devices",
                                          "Support", "Ticket",  "NewTicket", "Route",   "Bypass", "Settings"};
  std::string name = names[static_cast<std::size_t>(screen.kind)];
  if (screen.kind == Screen::Kind::Ticket) name += "(\"" + screen.slug + "\")";
  return name;
}

}  // namespace tarnwell::gui
