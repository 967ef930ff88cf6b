#include <gtest/gtest.h>

#include "support_scenes.h"
#include "tarnwell/gui/screens/devices_body.h"

namespace tarnwell::gui::testing {
namespace {

constexpr float page_height = 900;

class DevicesScreen : public ::testing::Test {
 protected:
  DevicesScreen() : scene_(SceneOptions{{420, page_height}}) {}
  void SetUp() override {
    ASSERT_TRUE(scene_.error().empty()) << scene_.error();
    ASSERT_TRUE(scene_.app().devices.loaded());  // the fixture list
    scene_.frame(step_);
  }
  App& app() { return scene_.app(); }
  // Where the pointer finds the widget of the id, scanning down a column, then along a row.
  ImVec2 find(std::string_view text, std::int64_t device, float x = 380) {
    const ImGuiID id = Context::make_id(text, static_cast<std::uint64_t>(device));
    auto at = x >= 0 ? find_down(scene_, step_, id, x, page_height) : std::nullopt;
    if (!at) at = find_widget(scene_, step_, id, {20, row_y_}, {400, row_y_}, 4);
    EXPECT_TRUE(at.has_value()) << text << " " << device;
    if (at) row_y_ = at->y;
    return at.value_or(ImVec2{-100, -100});
  }
  bool present(std::string_view text, std::int64_t device) {
    return find_down(scene_, step_, Context::make_id(text, static_cast<std::uint64_t>(device)), 380, page_height)
        .has_value();
  }
  // The first clickable point down the column from y.
  ImVec2 hand(float x, float from_y) {
    auto at = find_hand(scene_, step_, {x, from_y}, {x, page_height});
    EXPECT_TRUE(at.has_value());
    return at.value_or(ImVec2{-100, -100});
  }

  Scene scene_;
  SceneStep step_ = page_step(page_functions("devices"), Layout::Compact);
  float row_y_ = 0;
};

// Removal takes two clicks on the same row; only the confirming one queues a command,
// and it carries the device that was pending.
TEST_F(DevicesScreen, RemovalIsSentOnlyByTheConfirmingClick) {
  scene_.click(step_, find("dev-rm", 28));
  EXPECT_EQ(app().confirm_remove_device, std::optional<std::uint64_t>(28));
  EXPECT_TRUE(scene_.sent().empty());
  EXPECT_FALSE(present("dev-rm", 28));  // the row now offers Cancel and a danger Remove
  const ImVec2 cancel = find("dev-cancel", 28);

  // Cancel returns the row to its plain state.
  scene_.click(step_, cancel);
  EXPECT_FALSE(app().confirm_remove_device.has_value());
  EXPECT_TRUE(scene_.sent().empty());

  // A second row's Remove moves the confirmation there.
  scene_.click(step_, find("dev-rm", 28));
  scene_.click(step_, find("dev-rm", 25));
  EXPECT_EQ(app().confirm_remove_device, std::optional<std::uint64_t>(25));
  EXPECT_TRUE(present("dev-rm", 28));
  EXPECT_TRUE(scene_.sent().empty());

  const ImVec2 yes = find("dev-yes", 25, -100);  // left of Cancel: found along the row
  scene_.click(step_, yes);
  const auto sent = scene_.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* remove = std::get_if<backend::command::RemoveDevice>(&sent[0]);
  ASSERT_NE(remove, nullptr) << backend::kind_name(sent[0]);
  EXPECT_EQ(remove->id, 25u);
  EXPECT_FALSE(app().confirm_remove_device.has_value());
  EXPECT_TRUE(app().devices.loaded());  // the list itself waits for the backend's reload
  EXPECT_EQ(app().devices.value()->devices.size(), 4u);
}

TEST_F(DevicesScreen, TheCurrentDeviceHasNoRemoveButton) {
  EXPECT_FALSE(present("dev-rm", 31));
  EXPECT_TRUE(present("dev-rm", 19));
}

TEST_F(DevicesScreen, APendingDeviceThatLeftTheListShowsNoConfirmation) {
  app().confirm_remove_device = 999;
  for (std::int64_t id : {28, 25, 19}) {
    EXPECT_TRUE(present("dev-rm", id)) << id;
    EXPECT_FALSE(present("dev-yes", id)) << id;
  }
  app().navigate(Screen::of(Screen::Kind::Devices));
  EXPECT_FALSE(app().confirm_remove_device.has_value());
}

TEST_F(DevicesScreen, RetryAfterAFailedLoadReloads) {
  app().devices.state = Loadable<tw_api::DevicesResponse>::Failed{"HTTP 502: bad gateway"};
  scene_.frame(step_);
  scene_.click(step_, hand(40, 0));
  EXPECT_TRUE(app().devices.loading());
  const auto sent = scene_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<backend::command::LoadDevices>(sent[0]));
}

// The code button asks once, shows the code until its time runs out, then comes back.
TEST_F(DevicesScreen, SignInCodeIsRequestedOnceAndItsCardExpires) {
  const ImVec2 button = hand(210, 0);
  scene_.click(step_, button);
  auto sent = scene_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<backend::command::RequestPairCode>(sent[0]));
  EXPECT_TRUE(app().pair_code_busy);
  scene_.click(step_, button);  // disabled while the request is out
  EXPECT_TRUE(scene_.sent().empty());

  tw_api::PairCode code;
  code.code = "K7Q2M9";
  code.ttl_minutes = 10;
  code.expires_in = 600;
  scene_.world.post(backend::event::PairCode{code});
  app().pump_backend_events();
  ASSERT_TRUE(app().pair_code.has_value());
  EXPECT_FALSE(app().pair_code_busy);
  scene_.click(step_, button);  // the card lies there now
  EXPECT_TRUE(scene_.sent().empty());

  scene_.world.clock += std::chrono::seconds(599);
  scene_.click(step_, button);
  EXPECT_TRUE(scene_.sent().empty());
  scene_.world.clock += std::chrono::seconds(1);
  scene_.frame(step_);
  scene_.click(step_, button);
  sent = scene_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<backend::command::RequestPairCode>(sent[0]));
  EXPECT_FALSE(app().pair_code.has_value());  // the old code is dropped with a new request
}

TEST_F(DevicesScreen, ACodeWithoutTimeOrTextLeavesTheRequestButton) {
  const ImVec2 button = hand(210, 0);
  struct Case {
    std::string code;
    std::int64_t expires_in;
  };
  for (const Case& c : {Case{"K7Q2M9", 0}, Case{"", 600}}) {
    tw_api::PairCode code;
    code.code = c.code;
    code.expires_in = c.expires_in;
    app().pair_code.emplace(code, app().now());
    app().pair_code_busy = false;
    scene_.frame(step_);
    scene_.click(step_, button);
    const auto sent = scene_.sent();
    ASSERT_EQ(sent.size(), 1u) << c.code << " " << c.expires_in;
    EXPECT_TRUE(std::holds_alternative<backend::command::RequestPairCode>(sent[0]));
  }
}

TEST_F(DevicesScreen, HappLinkIsRequestedOnceThenCopied) {
  const ImVec2 code_button = hand(210, 0);
  const ImVec2 happ_button = hand(210, code_button.y + 60);
  scene_.click(step_, happ_button);
  auto sent = scene_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<backend::command::RequestHappLink>(sent[0]));
  scene_.click(step_, happ_button);
  EXPECT_TRUE(scene_.sent().empty());

  const std::string link = "happ://add/https://sub.example.net/s/9f3c2a7d41";
  scene_.world.post(backend::event::HappLink{link});
  app().pump_backend_events();
  EXPECT_FALSE(app().happ_link_busy);
  const auto copy = find_down(scene_, step_, Context::make_id("devices-happ-copy"), 210, page_height);
  ASSERT_TRUE(copy.has_value());
  scene_.click(step_, *copy);
  ImGui::SetCurrentContext(scene_.ctx().imgui());
  EXPECT_STREQ(ImGui::GetClipboardText(), link.c_str());
  ASSERT_FALSE(app().toasts.empty());
  EXPECT_EQ(app().toasts.back().text, "Copied");
  EXPECT_TRUE(scene_.sent().empty());
}

}  // namespace
}  // namespace tarnwell::gui::testing
