/*
 * Checks the devices screen's text functions directly, with no scene or backend. Each test walks a
 * table of inputs and expected results and uses EXPECT, so one bad row is reported with its inputs
 * and the rest still run. The two tests about the sign-in code cover the halves of its countdown:
 * first the clock times become whole seconds left, then those seconds become the hint's text.
 */
#include <gtest/gtest.h>

#include "tarnwell/gui/screens/devices_body.h"

namespace tarnwell::gui::screens::devices {
namespace {

using i18n::Lang;

// Leaves the age and the active and current flags at their defaults; the status test fills them in
// itself.
tw_api::DeviceInfo device(std::optional<std::string> name, std::optional<std::string> platform, std::string source) {
  tw_api::DeviceInfo d;
  d.name = std::move(name);
  d.platform = std::move(platform);
  d.source = std::move(source);
  return d;
}

// The order of choice is the trimmed name, a source of exactly "happ", the platform in any letter
// case, then a general word. So " \t\n " with "WiNdOwS" trims to nothing and gives "Windows". Only
// the general word is translated; platform labels read the same in Russian.
TEST(DevicesTexts, NameIsTheTrimmedNameElseThePlatformsLabel) {
  struct Case {
    std::optional<std::string> name, platform;
    std::string source;
    Lang lang;
    std::string shown;
  };
  const Case cases[] = {
      {"  Pixel 8 ", "android", "app", Lang::En, "Pixel 8"},
      {"Work laptop", "happ", "happ", Lang::En, "Work laptop"},
      {" \t\n ", "WiNdOwS", "app", Lang::En, "Windows"},
      {"", "windows", "app", Lang::Ru, "Windows"},
      {std::nullopt, "ios", "app", Lang::En, "iOS"},
      {std::nullopt, "IOS", "app", Lang::En, "iOS"},
      {std::nullopt, "MacOS", "app", Lang::En, "macOS"},
      {std::nullopt, "android", "app", Lang::En, "Android"},
      {std::nullopt, "LINUX", "app", Lang::En, "Linux"},
      {std::nullopt, "happ", "app", Lang::En, "Happ"},
      {std::nullopt, "windows", "happ", Lang::En, "Happ"},  // the source wins over the platform
      {std::nullopt, std::nullopt, "happ", Lang::Ru, "Happ"},
      {std::nullopt, std::nullopt, "Happ", Lang::En, "Device"},  // the source must be exactly "happ"
      {std::nullopt, "freebsd", "app", Lang::En, "Device"},
      {std::nullopt, " windows", "app", Lang::En, "Device"},  // the platform is not trimmed
      {std::nullopt, std::nullopt, "app", Lang::En, "Device"},
      {"   ", std::nullopt, "app", Lang::Ru, "Устройство"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(device_name(device(c.name, c.platform, c.source), c.lang), c.shown)
        << c.name.value_or("(none)") << " / " << c.platform.value_or("(none)") << " / " << c.source;
}

// Below 60 s the device counts as active now; after that the age is given in the largest unit that
// fits, rounded down: 119 s is 1 minute and 86399 s is 23 hours. Being inactive only adds a
// suffix, and being current replaces the age altogether.
TEST(DevicesTexts, StatusLineSaysWhenTheDeviceWasLastSeen) {
  struct Case {
    std::int64_t seen_ago;
    bool active, current;
    Lang lang;
    std::string line;
  };
  // The rows sit on both sides of each change of unit. The Russian ones also cover the plural
  // forms, which follow the last digits and not the size: 21 takes the singular "день" like 1,
  // while 22 takes "дня".
  const Case cases[] = {
      {-30, true, false, Lang::En, "Active now"},  // compared as a signed number
      {0, true, false, Lang::En, "Active now"},
      {59, true, false, Lang::En, "Active now"},
      {60, true, false, Lang::En, "Seen 1 min ago"},
      {119, true, false, Lang::En, "Seen 1 min ago"},
      {3599, true, false, Lang::En, "Seen 59 min ago"},
      {3600, true, false, Lang::En, "Seen 1 hour ago"},
      {7200, true, false, Lang::En, "Seen 2 hours ago"},
      {86399, true, false, Lang::En, "Seen 23 hours ago"},
      {86400, true, false, Lang::En, "Seen 1 day ago"},
      {3 * 86400, false, false, Lang::En, "Seen 3 days ago \u00B7 inactive"},
      {17280000, false, false, Lang::En, "Seen 200 days ago \u00B7 inactive"},
      {5, true, true, Lang::En, "This device"},
      {999999, true, true, Lang::En, "This device"},  // the current device never says when
      {30, false, true, Lang::En, "This device \u00B7 inactive"},
      {59, true, false, Lang::Ru, "Сейчас в сети"},
      {120, true, false, Lang::Ru, "Был в сети 2 мин назад"},
      {3600, true, false, Lang::Ru, "Был в сети 1 час назад"},
      {3 * 3600, true, false, Lang::Ru, "Был в сети 3 часа назад"},
      {5 * 3600, true, false, Lang::Ru, "Был в сети 5 часов назад"},
      {21 * 86400, true, false, Lang::Ru, "Был в сети 21 день назад"},
      {22 * 86400, false, false, Lang::Ru, "Был в сети 22 дня назад \u00B7 неактивно"},
      {0, false, true, Lang::Ru, "Это устройство \u00B7 неактивно"},
  };
  for (const Case& c : cases) {
    tw_api::DeviceInfo d = device("x", "linux", "app");
    d.seen_ago = c.seen_ago;
    d.active = c.active;
    d.current = c.current;
    EXPECT_EQ(device_status_line(d, c.lang), c.line) << c.seen_ago << (c.active ? "" : " inactive")
                                                     << (c.current ? " current" : "");
  }
}

TEST(DevicesTexts, CodeCountsDownInWholeSecondsFromItsArrival) {
  // Starting five hours after the clock's epoch keeps the row that goes back 20 s at a time after
  // the epoch too.
  const AppClock::time_point got = AppClock::time_point{} + std::chrono::hours(5);
  using std::chrono::milliseconds;
  struct Case {
    std::int64_t expires_in;
    AppClock::duration elapsed;
    std::int64_t left;
  };
  // Elapsed time is cut to whole seconds before it is subtracted: after 599'999 ms 599 s have
  // passed and 1 is left, and at 600'000 ms none is. The result stops at 0 for later times and for
  // a negative lifetime, and never exceeds the lifetime given.
  const Case cases[] = {
      {600, milliseconds(0), 600},        {600, milliseconds(999), 600},    {600, milliseconds(1000), 599},
      {600, milliseconds(599'000), 1},    {600, milliseconds(599'999), 1},  {600, milliseconds(600'000), 0},
      {600, milliseconds(3'600'000), 0},  {0, milliseconds(0), 0},          {-5, milliseconds(0), 0},
      {600, milliseconds(-20'000), 600},  // a clock that went back counts as nothing elapsed
  };
  for (const Case& c : cases) {
    tw_api::PairCode code;
    code.code = "K7Q2M9";
    code.expires_in = c.expires_in;
    EXPECT_EQ(code_seconds_left(code, got, got + c.elapsed), c.left)
        << c.expires_in << " after " << std::chrono::duration_cast<milliseconds>(c.elapsed).count() << " ms";
  }
}

// Minutes are the seconds divided by 60 and do not roll over into hours, so 3600 shows as 60:00.
// The remainder is padded to two digits: 125 is 2 minutes and 5 seconds, shown as 2:05.
TEST(DevicesTexts, CodeHintShowsMinutesAndTwoDigitSeconds) {
  struct Case {
    std::int64_t left;
    Lang lang;
    std::string tail;
  };
  const Case cases[] = {
      {600, Lang::En, "valid for 10:00."}, {599, Lang::En, "valid for 9:59."}, {61, Lang::En, "valid for 1:01."},
      {60, Lang::En, "valid for 1:00."},   {9, Lang::En, "valid for 0:09."},   {3600, Lang::En, "valid for 60:00."},
      {125, Lang::Ru, "действует ещё 2:05."},
  };
  for (const Case& c : cases) {
    const std::string hint = code_hint(c.lang, c.left);
    EXPECT_TRUE(hint.ends_with(c.tail)) << hint;
    // A brace left in the text means a placeholder was not filled in. The check of the ending
    // alone would miss one earlier in the sentence.
    EXPECT_EQ(hint.find('{'), std::string::npos) << hint;
  }
  // The table compares endings only, so the whole English sentence is pinned once here.
  EXPECT_EQ(code_hint(Lang::En, 600),
            "On the new device choose \"Sign in with code\" and enter this code. It works once and is valid for 10:00.");
}

}  // namespace
}  // namespace tarnwell::gui::screens::devices
