#pragma once
// Compares a rendered frame with a committed golden PNG. On a mismatch the actual image
// and a difference image are written into the build folder for a person to look at.
// TW_GUI_UPDATE_GOLDENS=1 in the environment rewrites the goldens instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tarnwell/gui/runtime/png.h"

namespace tarnwell::gui::testing {

struct GoldenTolerance {
  int channel = 8;               // a pixel differs when a channel is further off than this
  double max_fraction = 0.0005;  // share of differing pixels still accepted
};

inline ::testing::AssertionResult matches_golden(const std::string& name, Image actual_premultiplied,
                                                 GoldenTolerance tol = {}) {
  Image actual = std::move(actual_premultiplied);
  runtime::unpremultiply(actual.rgba);
  const std::string golden = std::string(TW_GUI_GOLDEN_DIR) + "/" + name + ".png";
  const std::filesystem::path out_dir = TW_GUI_OUTPUT_DIR;
  if (const char* u = std::getenv("TW_GUI_UPDATE_GOLDENS"); u && std::string(u) == "1") {
    if (auto st = runtime::write_png(golden, actual); !st) return ::testing::AssertionFailure() << st.error().report();
    return ::testing::AssertionSuccess() << "golden rewritten";
  }
  auto expected = runtime::read_png(golden);
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  const std::string actual_path = (out_dir / (name + "-actual.png")).string();
  const std::string diff_path = (out_dir / (name + "-diff.png")).string();
  if (!expected) {
    (void)runtime::write_png(actual_path, actual);
    return ::testing::AssertionFailure() << expected.error().report() << "; actual image in " << actual_path;
  }
  if (expected->width != actual.width || expected->height != actual.height) {
    (void)runtime::write_png(actual_path, actual);
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", golden "
                                         << expected->width << "x" << expected->height << "; actual in " << actual_path;
  }
  Image diff{actual.width, actual.height, std::vector<std::uint8_t>(actual.rgba.size())};
  std::size_t differing = 0;
  int worst = 0;
  for (std::size_t i = 0; i < actual.rgba.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(actual.rgba[i + c]) - int(expected->rgba[i + c])));
    worst = std::max(worst, d);
    if (d > tol.channel) ++differing;
    // Differences in red, amplified, over a faint copy of the golden.
    const auto faint = static_cast<std::uint8_t>(expected->rgba[i + 1] / 4);
    diff.rgba[i] = static_cast<std::uint8_t>(std::min(255, faint + d * 8));
    diff.rgba[i + 1] = faint;
    diff.rgba[i + 2] = faint;
    diff.rgba[i + 3] = 255;
  }
  const double fraction = static_cast<double>(differing) / (static_cast<double>(actual.rgba.size()) / 4);
  if (fraction > tol.max_fraction) {
    (void)runtime::write_png(actual_path, actual);
    (void)runtime::write_png(diff_path, diff);
    return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ (worst channel " << worst
                                         << "); actual in " << actual_path << ", difference in " << diff_path;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tarnwell::gui::testing
