// A journal that a user placed in the state folder before it was secured is removed
// without replay. Wine keeps no owners, so this runs on a real machine, as an administrator.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/fake_route_table.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/other_owner_windows.h"
#include "tw/testing/temp_dir.h"
#include "tw_net/journal/journal.h"

namespace fs = std::filesystem;
using namespace tw_net::journal;

namespace {

TEST(JournalOwner, AJournalOfAnotherOwnerIsRemovedWithoutReplay) {
  const fs::path root = tw::testing::make_temp_dir("tw-journal");
  const fs::path state = root / "state";
  fs::create_directories(state);
  auto& log = tw::testing::LogLines::install();
  platform::FakeRouteTable routes;
  platform::RouteRow row;
  row.destination = asio::ip::make_address("0.0.0.0");
  row.prefix = 1;
  row.if_index = 23;
  routes.set_rows({row});
  const Doc doc{1, 1, {Undo::Route{"0.0.0.0", 1, std::nullopt, 23, false}}};
  { std::ofstream(state / "netstate.json", std::ios::binary) << write_doc(doc); }
  ASSERT_EQ(tw::testing::give_to_users(state / "netstate.json"), static_cast<DWORD>(ERROR_SUCCESS))
      << "run as an administrator";

  auto outcome = Journal::recover(state, routes);
  ASSERT_TRUE(outcome) << outcome.error().report();
  EXPECT_EQ(std::get<Recovered>(*outcome).count, 0u);
  EXPECT_EQ(routes.rows().size(), 1u);  // nothing was deleted for it
  EXPECT_FALSE(fs::exists(state / "netstate.json"));
  EXPECT_EQ(log.lines().back().rfind("WARN journal ", 0), 0u);
  fs::remove_all(root);
}

}  // namespace
