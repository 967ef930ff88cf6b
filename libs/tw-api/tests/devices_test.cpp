#include <gtest/gtest.h>

#include "read_cases.h"
#include "tw_api/records/devices.h"

namespace {

using tw_api::DeviceInfo;
using tw_api::DevicesResponse;
using tw_api::testing::expect_reads;
using tw_api::testing::read_ok;

TEST(DeviceRecords, DefaultsAndShortForms) {
  DevicesResponse empty = read_ok<DevicesResponse>("{}");
  EXPECT_EQ(empty.limit, 0);
  EXPECT_FALSE(empty.enforced);
  EXPECT_TRUE(empty.devices.empty());

  DevicesResponse one = read_ok<DevicesResponse>(R"({"devices":[{}]})");
  ASSERT_EQ(one.devices.size(), 1u);
  EXPECT_EQ(one.devices[0], DeviceInfo{});
  EXPECT_EQ(one.devices[0].source, "");
  EXPECT_EQ(one.devices[0].name, std::nullopt);

  EXPECT_EQ(read_ok<DeviceInfo>(R"([7,"Pixel 8","android"])"),
            (DeviceInfo{.id = 7, .name = "Pixel 8", .platform = "android"}));
  EXPECT_EQ(read_ok<DeviceInfo>(R"({"name":null,"platform":null,"source":"happ"})"), (DeviceInfo{.source = "happ"}));
  DeviceInfo negative = read_ok<DeviceInfo>(R"({"id":-4,"seen_ago":-60,"source":""})");
  EXPECT_EQ(negative.id, -4);
  EXPECT_EQ(negative.seen_ago, -60);
  EXPECT_EQ(read_ok<DeviceInfo>(R"({"source":"tv-box"})").source, "tv-box");
}

TEST(DeviceRecords, EdgeCases) {
  expect_reads<DevicesResponse>({
      {R"({"devices":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"limit":null})", "invalid type: null, expected i64 at line 1 column 13"},
      {R"({"enforced":0})", "invalid type: integer `0`, expected a boolean at line 1 column 13"},
      {R"({"devices":[{"id":1},{"source":null}]})", "invalid type: null, expected a string at line 1 column 35"},
      {R"({"devices":[{"id":null}]})", "invalid type: null, expected i64 at line 1 column 22"},
      {R"({"devices":[{"id":1.5}]})", "invalid type: floating point `1.5`, expected i64 at line 1 column 21"},
      {R"({"devices":[{"seen_ago":2.0}]})", "invalid type: floating point `2.0`, expected i64 at line 1 column 27"},
      {R"({"devices":[{"active":null}]})", "invalid type: null, expected a boolean at line 1 column 26"},
      {R"([5,false,[],1])", "trailing characters at line 1 column 13"},
      {R"([5,false])", ""},
  });
}

}  // namespace
