// What the bypass screen stores for a typed entry, and one submit of a form.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tarnwell/gui/screens/bypass_input.h"

namespace tarnwell::gui::testing {
namespace {

using screens::bypass::AddResult;
using screens::bypass::Kind;

struct EntryCase {
  const char* typed;
  std::optional<std::string> stored;  // none: refused
};

TEST(BypassInput, DomainsAreStoredLowerCaseWithoutTheStarAndInTheirAsciiForm) {
  const std::string long_name = std::string(249, 'a') + ".com";  // 253 characters
  const EntryCase cases[] = {
      {"example.com", "example.com"},
      {"Example.COM", "example.com"},
      {"*.Example.com", "example.com"},
      {"*.com", "com"},
      {"  a-b.c\t", "a-b.c"},
      {"xn--p1ai.XN--P1AI", "xn--p1ai.xn--p1ai"},
      {"_dmarc.example.com", "_dmarc.example.com"},
      // Letters beyond ASCII: the router matches Host headers and SNI, which carry A-labels.
      {"Пример.РФ", "xn--e1afmkfd.xn--p1ai"},
      {"*.рф", "xn--p1ai"},
      {"bücher.de", "xn--bcher-kva.de"},
      {long_name.c_str(), long_name},
      // Refused by the checks of the rule itself.
      {"localhost", std::nullopt},
      {"*", std::nullopt},
      {"*.", std::nullopt},
      {"a.*.b", std::nullopt},
      {"*example.com", std::nullopt},
      {"-a.com", std::nullopt},
      {"a-.com", std::nullopt},
      {"a..com", std::nullopt},
      {".a.com", std::nullopt},
      {"a.com.", std::nullopt},
      {"a.com:443", std::nullopt},
      {"https://a.com", std::nullopt},
      {"a b.com", std::nullopt},
      {"a.com/x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      // Refused because the name has no IDNA form, or its form breaks the rule.
      {"a\xEF\xBC\x8F" "b.com", std::nullopt},  // a full-width solidus maps to "/"
  };
  const std::string too_long = std::string(250, 'a') + ".com";
  EXPECT_EQ(screens::bypass::stored_domain(too_long), std::nullopt);
  // 60 letters pass the rule's length limits, but their A-label exceeds 63 bytes.
  std::string long_label;
  for (int i = 0; i < 60; ++i) long_label += "\xC3\xBC";
  EXPECT_EQ(screens::bypass::stored_domain(long_label + ".de"), std::nullopt);
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(screens::bypass::stored_domain(c.typed), c.stored);
  }
}

// Where IDNA2008 and the older IDNA2003 part: a deviation letter keeps its own A-label
// (as browsers send it) rather than turning into "ss", and a symbol has no IDNA form.
TEST(BypassInput, DeviationLettersAndSymbolsFollowIdna2008) {
  const EntryCase cases[] = {
      {"straße.de", "xn--strae-oqa.de"},
      {"☃.com", std::nullopt},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(screens::bypass::stored_domain(c.typed), c.stored);
  }
}

TEST(BypassInput, RangesAreStoredInCanonicalDottedDecimal) {
  const EntryCase cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"1.2.3.4", "1.2.3.4/32"},
      {" 1.2.3.4/32 ", "1.2.3.4/32"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"255.255.255.255", "255.255.255.255/32"},
      // Leading zeros are read as decimal and never kept as typed.
      {"010.0.0.0/8", "10.0.0.0/8"},
      {"192.168.001.000/24", "192.168.1.0/24"},
      {"000.000.000.000", "0.0.0.0/32"},
      {"999.0.0.0", std::nullopt},
      {"256.1.1.1/8", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4/33", std::nullopt},
      {"1.2.3.4/08", std::nullopt},
      {"1.2.3.4/+8", std::nullopt},
      {"1.2.3.4/", std::nullopt},
      {"1.2.3.4 /8", std::nullopt},
      {"1.2.3.0001", std::nullopt},
      {"::1", std::nullopt},
      {"2001:db8::/32", std::nullopt},
      {"", std::nullopt},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(screens::bypass::stored_cidr(c.typed), c.stored);
  }
}

struct SubmitCase {
  const char* name;
  Kind kind;
  const char* typed;
  AddResult result;
  std::vector<std::string> list_after;
  const char* input_after;
  bool error_after;
};

// The list starts with entries and the error flag set, as after an earlier refusal.
TEST(BypassInput, ASubmitAddsOnceAndRefusesWithTheErrorFlag) {
  const SubmitCase cases[] = {
      {"new domain at the end", Kind::Domain, "New.org", AddResult::Added, {"example.com", "b.net", "new.org"}, "",
       false},
      // A duplicate keeps the first entry where it is.
      {"other capitals", Kind::Domain, " EXAMPLE.com ", AddResult::Duplicate, {"example.com", "b.net"}, "", false},
      {"star-dot form", Kind::Domain, "*.example.com", AddResult::Duplicate, {"example.com", "b.net"}, "", false},
      {"invalid domain", Kind::Domain, "example", AddResult::Refused, {"example.com", "b.net"}, "example", true},
      {"only spaces", Kind::Domain, "   ", AddResult::Nothing, {"example.com", "b.net"}, "   ", true},
      {"bare address", Kind::Cidr, "1.2.3.4", AddResult::Duplicate, {"1.2.3.4/32"}, "", false},
      {"leading zeros", Kind::Cidr, "001.2.3.4/32", AddResult::Duplicate, {"1.2.3.4/32"}, "", false},
      {"new range", Kind::Cidr, "10.0.0.0/8", AddResult::Added, {"1.2.3.4/32", "10.0.0.0/8"}, "", false},
      {"IPv6", Kind::Cidr, "::/0", AddResult::Refused, {"1.2.3.4/32"}, "::/0", true},
  };
  for (const SubmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> list = c.kind == Kind::Domain ? std::vector<std::string>{"example.com", "b.net"}
                                                           : std::vector<std::string>{"1.2.3.4/32"};
    std::string input = c.typed;
    bool error = true;
    EXPECT_EQ(screens::bypass::add_entry(list, input, error, c.kind), c.result);
    EXPECT_EQ(list, c.list_after);
    EXPECT_EQ(input, c.input_after);
    EXPECT_EQ(error, c.error_after);
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
