#include "scene.h"

#include <gtest/gtest.h>

namespace tarnwell::gui::testing {
namespace {

// The scene's clicks reach a control drawn by the step, and what the control queues is
// seen through the fake backend.
TEST(GuiScene, AClickOnAnAreaQueuesItsCommand) {
  Scene scene;
  ASSERT_TRUE(scene.error().empty()) << scene.error();
  ASSERT_TRUE(scene.app().profile.has_value());  // the fixture account
  auto step = [](App& app, Region& region) {
    Response r = region.interact(Rect{{100, 100}, {200, 140}}, Context::make_id("scene-test"), Sense::Click);
    if (r.clicked) app.send(backend::command::LoadCountries{});
  };
  scene.click(step, {150, 120});
  auto sent = scene.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(backend::kind_name(sent[0]), std::string_view("LoadCountries"));
  scene.click(step, {250, 120});
  EXPECT_TRUE(scene.sent().empty());
}

}  // namespace
}  // namespace tarnwell::gui::testing
