// The executable's screenshot mode on Home with the fixtures' connection, as a user runs
// it: `tarnwell --screenshot out.png --screen home --state connected`, wide and compact,
// in both languages and themes, and the wide layout's narrow end, against goldens of the
// whole window (the halos' pulse and the uptime run on the frame count there); and the
// sign-in pages against theirs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/tests/golden.h"
#include "run_binary.h"
#include "tw/testing/temp_dir.h"
#include "tarnwell/gui/runtime/png.h"

namespace tarnwell::gui::testing {
namespace {

namespace fs = std::filesystem;

// The PNG holds straight colours; the golden comparison takes premultiplied ones.
void premultiply(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * rgba[i + 3] + 127) / 255);
}

TEST(HomeScreenshot, ConnectedWideAndCompactInBothLanguagesAndThemes) {
  const tw::testing::TempDir temp("tw-home-shot");
  const fs::path& dir = temp.path();
  ASSERT_FALSE(dir.empty());
  for (const char* lang : {"en", "ru"})
    for (const char* theme : {"light", "dark"})
      for (const auto& [w, h] : {std::pair{1120, 760}, std::pair{420, 760}}) {
        const std::string name = "home-screenshot-" + std::string(lang) + "-" + theme + "-" + std::to_string(w) + "x" +
                                 std::to_string(h);
        const fs::path png = dir / (name + ".png");
        const int status = run_binary({"--screenshot", png.string(), "--screen", "home", "--state", "connected",
                                       "--lang", lang, "--theme", theme, "--width", std::to_string(w), "--height",
                                       std::to_string(h)},
                                      dir / "data");
        ASSERT_EQ(status, 0) << name;
        auto image = runtime::read_png(png.string());
        ASSERT_TRUE(image) << name << ": " << image.error().report();
        ASSERT_EQ(image->width, w) << name;
        ASSERT_EQ(image->height, h) << name;
        premultiply(image->rgba);
        EXPECT_TRUE(matches_golden(name, std::move(*image))) << name;
      }
}

// The animations and the uptime follow the frame count, not the clock: two runs write the
// same file, byte for byte, however long the machine has been up or the frames took.
TEST(HomeScreenshot, TwoRunsWriteTheSameBytes) {
  const tw::testing::TempDir temp("tw-home-shot-twice");
  const fs::path& dir = temp.path();
  ASSERT_FALSE(dir.empty());
  std::vector<std::string> files;
  for (const char* run : {"first", "second"}) {
    const fs::path png = dir / (std::string(run) + ".png");
    ASSERT_EQ(run_binary({"--screenshot", png.string(), "--screen", "home", "--state", "connected", "--theme", "dark"},
                         dir / "data"),
              0)
        << run;
    std::ifstream in(png, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(files.back().empty()) << run;
  }
  EXPECT_TRUE(files[0] == files[1]);
}

// The narrow end of the wide layout: the columns hold, and texts too long for them end in
// an ellipsis instead of running into their neighbours. Disconnected, nothing on Home moves
// on the clock, so the PNG is compared whole.
TEST(HomeScreenshot, NarrowEndOfTheWideLayoutInBothLanguages) {
  const tw::testing::TempDir temp("tw-home-narrow");
  const fs::path& dir = temp.path();
  ASSERT_FALSE(dir.empty());
  for (const char* lang : {"en", "ru"})
    for (const auto& [w, theme] : {std::pair{760, "light"}, std::pair{880, "dark"}}) {
      const std::string name = "home-narrow-" + std::string(lang) + "-" + theme + "-" + std::to_string(w) + "x760";
      const fs::path png = dir / (name + ".png");
      const int status = run_binary({"--screenshot", png.string(), "--screen", "home", "--state", "disconnected",
                                     "--lang", lang, "--theme", theme, "--width", std::to_string(w), "--height", "760"},
                                    dir / "data");
      ASSERT_EQ(status, 0) << name;
      auto image = runtime::read_png(png.string());
      ASSERT_TRUE(image) << name << ": " << image.error().report();
      ASSERT_EQ(image->width, w) << name;
      premultiply(image->rgba);
      EXPECT_TRUE(matches_golden(name, std::move(*image))) << name;
    }
}

// The sign-in pages have no clock-driven drawing: the executable's PNG is the whole-window
// golden of the scene tests, in both languages and themes, wide and compact.
TEST(SignInScreenshot, PagesMatchTheirWholeWindowGoldens) {
  const tw::testing::TempDir temp("tw-login-shot");
  const fs::path& dir = temp.path();
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* screen;
    const char* lang;
    const char* theme;
    int width, height;
  };
  const Case cases[] = {
      {"login", "en", "light", 1120, 760},
      {"login", "ru", "dark", 420, 760},
      {"register", "ru", "dark", 1120, 760},
      {"login-code", "ru", "light", 420, 760},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("login-window-") + c.screen + "-" + c.lang + "-" + c.theme + "-" +
                             std::to_string(c.width) + "x" + std::to_string(c.height);
    const fs::path png = dir / (name + ".png");
    const int status = run_binary({"--screenshot", png.string(), "--screen", c.screen, "--lang", c.lang, "--theme",
                                   c.theme, "--width", std::to_string(c.width), "--height", std::to_string(c.height)},
                                  dir / "data");
    ASSERT_EQ(status, 0) << name;
    auto image = runtime::read_png(png.string());
    ASSERT_TRUE(image) << name << ": " << image.error().report();
    premultiply(image->rgba);
    EXPECT_TRUE(matches_golden(name, std::move(*image))) << name;
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
