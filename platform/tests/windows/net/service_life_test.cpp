// A whole service life through the service control manager: created, configured, started,
// running with its dispatcher, stopped and deleted. Wine's service manager runs it as
// Windows does; on Windows it needs administrator rights.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/scm_service_manager.h"

namespace {

using namespace std::chrono_literals;

// The service program is built into the folder of the running test, so its path is derived from
// the test's own executable and not from the working directory.
std::filesystem::path beside_the_test(const char* name) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::filesystem::path(std::wstring(buffer, n)).parent_path() / name;
}

// Polls every 50 ms until the service reports the state or the limit passes. A failed query counts
// as "not yet", so a short hiccup of the manager does not end the wait.
bool reaches(platform::ServiceHandle& service, platform::ServiceState state, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto now = service.query_status();
    if (now && *now == state) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(ScmServices, AServiceIsCreatedStartedRunsItsDispatcherStopsAndIsDeleted) {
  const std::string name = "TarnwellTest" + std::to_string(::GetCurrentProcessId());
  const auto report = std::filesystem::temp_directory_path() / (name + ".txt");
  // Process ids are reused, and an old report under the same name could pass for the output of
  // this run.
  std::filesystem::remove(report);
  auto& manager = platform::system_service_manager();
  auto connection = manager.connect(platform::ManagerAccess::ConnectAndCreate);
  ASSERT_TRUE(connection) << connection.error().report();

  // Besides checking the error, this proves the name is free before the test creates, and later
  // deletes, a service under it.
  auto missing = (*connection)->open(name, platform::ServiceAccess::QueryStatus);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "IO error in winapi call");
  EXPECT_EQ(missing.error().os_code(), ERROR_SERVICE_DOES_NOT_EXIST);

  // Display names are unique among services as well.
  const platform::ServiceConfig config{"Tarnwell test service " + name, beside_the_test("tw-test-windows-service.exe"),
                                       {name, report.string()}, false};
  auto service = (*connection)->create(name, config, platform::ServiceAccess::Install);
  ASSERT_TRUE(service) << service.error().report();
  // A failing check leaves no entry behind.
  struct Cleanup {
    // A failing ASSERT returns from the test at once, so the tidying sits in a destructor. It is
    // declared after the connection it refers to and therefore runs before that closes. When the
    // test succeeds, the open finds no entry and nothing is done.
    platform::ServiceManagerConnection& connection;
    std::string name;
    ~Cleanup() {
      if (auto left = connection.open(name, platform::ServiceAccess::Uninstall)) {
        (void)(*left)->send_stop();
        (void)(*left)->remove();
      }
    }
  } cleanup{**connection, name};
  EXPECT_EQ((*service)->query_status().value(), platform::ServiceState::Stopped);
  EXPECT_TRUE((*service)->set_description("A service of the platform tests."));
  // Three failures are each given a 2000 ms delay, and the failure count starts over after 86400
  // seconds, which is one day.
  EXPECT_TRUE((*service)->set_failure_actions({{2000ms, 2000ms, 2000ms}, std::chrono::seconds(86400)}));
  EXPECT_TRUE((*service)->change_config(config));

  ASSERT_TRUE((*service)->start());
  // The report may be read only after this wait: the service writes and closes the file before it
  // reports running.
  EXPECT_TRUE(reaches(**service, platform::ServiceState::Running, 10s));
  std::ifstream in(report);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, name) << "the service main gets the service's name first";
  // Closed early so that the test holds no handle on the file when it is removed at the end.
  in.close();

  ASSERT_TRUE((*service)->send_stop());
  // Deleting waits for the stopped state, because an entry whose process still runs is merely
  // marked for deletion.
  EXPECT_TRUE(reaches(**service, platform::ServiceState::Stopped, 10s));
  ASSERT_TRUE((*service)->remove());
  service->reset();
  // The entry goes once its last handle is closed and its process has ended.
  bool gone = false;
  // Up to 200 tries 50 ms apart, about 10 seconds. Deletion finishes in the background, so a
  // single look right after remove() could still find the entry.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !(*connection)->open(name, platform::ServiceAccess::QueryStatus);
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);
  std::filesystem::remove(report);
}

}  // namespace
