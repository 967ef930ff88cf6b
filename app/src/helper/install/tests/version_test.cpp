/*
 * Checks the rule that decides whether an installed service is replaced, and the parser for
 * version texts. An unreadable installed version asks for an upgrade, while an unreadable app
 * version does so only if the installed one is unreadable too.
 */
#include "helper/install/version.h"

#include <gtest/gtest.h>

namespace tarnwell::helper::service::win {
namespace {

TEST(VersionRule, UpgradesOnlyAnOlderOrUnreadableService) {
  struct Case {
    const char* installed;
    bool upgrade;
  };
  const Case cases[] = {
      {"0.4.20", true},  {"0.4.21", false}, {"0.4.21-beta", false}, {"0.5", false},     {"0.4.22", false},
      {"", true},        {"x.1", true},     {"0.4.21+build7", false}, {"0.3.99", true}, {"1", false},
      {"0.4", true},     {"-0.5", true},    {"4294967296.0", true},   {" 0.5", true},   {"0.4.20.9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_differs(c.installed, "0.4.21"), c.upgrade) << "installed " << c.installed;
  }
}

TEST(VersionRule, AnAppWithoutAVersionUpgradesNothing) {
  EXPECT_FALSE(version_differs("0.1.0", ""));
  EXPECT_FALSE(version_differs("0.1.0", "dev"));
  EXPECT_TRUE(version_differs("", "dev"));
}

TEST(ParseVersion, ReadsTheTripleAndIgnoresTheRest) {
  struct Case {
    const char* text;
    std::optional<Version> version;
  };
  // Only the first number has to be readable. In "2.x.7" the middle part becomes 0 and the 7 is
  // still read.
  const Case cases[] = {
      {"0.4.21", Version{0, 4, 21}},
      {"0.4.21-beta.3", Version{0, 4, 21}},
      {"1.2.3.4", Version{1, 2, 3}},
      {"2", Version{2, 0, 0}},
      {"2.x.7", Version{2, 0, 7}},
      {"2..7", Version{2, 0, 7}},
      {"3.1+abc", Version{3, 1, 0}},
      {"4294967295.1.1", Version{4294967295u, 1, 1}},
      {"4294967296", std::nullopt},
      {"+1.0", std::nullopt},
      {".1", std::nullopt},
      {"v1.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace tarnwell::helper::service::win
