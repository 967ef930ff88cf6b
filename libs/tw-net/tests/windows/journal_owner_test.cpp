// A journal that a user placed in the state folder before it was secured is removed
// without replay. Wine keeps no owners, so this runs on a real machine, as an administrator.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/fake_route_table.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/temp_dir.h"
#include "tw_net/journal/journal.h"

namespace fs = std::filesystem;
using namespace tw_net::journal;

namespace {

// Another owner may be given to a file only with the restore privilege.
bool enable_restore_privilege() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool ok = ::LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &privileges.Privileges[0].Luid) &&
            ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
            ::GetLastError() == ERROR_SUCCESS;
  ::CloseHandle(token);
  return ok;
}

DWORD give_to_users(const fs::path& file) {
  PSID users = nullptr;
  if (!::ConvertStringSidToSidW(L"S-1-5-32-545", &users)) return ::GetLastError();
  std::wstring name = file.wstring();
  const DWORD rc = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, users, nullptr,
                                           nullptr, nullptr);
  ::LocalFree(users);
  return rc;
}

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
  ASSERT_TRUE(enable_restore_privilege()) << "run as an administrator";
  ASSERT_EQ(give_to_users(state / "netstate.json"), static_cast<DWORD>(ERROR_SUCCESS));

  auto outcome = Journal::recover(state, routes);
  ASSERT_TRUE(outcome) << outcome.error().report();
  EXPECT_EQ(std::get<Recovered>(*outcome).count, 0u);
  EXPECT_EQ(routes.rows().size(), 1u);  // nothing was deleted for it
  EXPECT_FALSE(fs::exists(state / "netstate.json"));
  EXPECT_EQ(log.lines().back().rfind("WARN journal ", 0), 0u);
  fs::remove_all(root);
}

}  // namespace
