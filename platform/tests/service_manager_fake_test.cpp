// The fake service manager keeps the rules callers rely on: access masks are enforced, a
// deleted entry is gone for open handles too, pending states move on after their delays.
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fake_service_manager.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

const ServiceConfig kConfig{"Display", "/opt/x/service", {"--service"}, true};

TEST(FakeServiceManager, AccessMasksAreEnforced) {
  FakeServiceManager manager;
  auto reader = manager.connect(ManagerAccess::Connect).value();
  auto refused = reader->create("Svc", kConfig, ServiceAccess::Install);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "IO error in winapi call");
  EXPECT_EQ(refused.error().os_code(), EACCES);

  auto creator = manager.connect(ManagerAccess::ConnectAndCreate).value();
  ASSERT_TRUE(creator->create("Svc", kConfig, ServiceAccess::Install));
  EXPECT_EQ(creator->create("Svc", kConfig, ServiceAccess::Install).error().os_code(), EEXIST);

  auto query = reader->open("Svc", ServiceAccess::QueryStatus).value();
  EXPECT_EQ(query->query_status().value(), ServiceState::Stopped);
  EXPECT_EQ(query->start().error().os_code(), EACCES);
  EXPECT_EQ(query->remove().error().os_code(), EACCES);
  auto remover = reader->open("Svc", ServiceAccess::Uninstall).value();
  EXPECT_EQ(remover->start().error().os_code(), EACCES) << "uninstall access cannot start";
  ASSERT_TRUE(remover->remove());
  EXPECT_EQ(query->query_status().error().os_code(), ENOENT);
  EXPECT_EQ(reader->open("Svc", ServiceAccess::QueryStatus).error().os_code(), ENOENT);
  EXPECT_FALSE(manager.entry("Svc"));
}

TEST(FakeServiceManager, ScriptedStatesDelaysAndFailures) {
  FakeServiceManager manager;
  manager.set_behaviour({.start_delay = 40ms, .stop_delay = 40ms});
  manager.add_service("Svc", kConfig, ServiceState::Stopped);
  auto connection = manager.connect(ManagerAccess::Connect).value();
  auto service = connection->open("Svc", ServiceAccess::Install).value();
  EXPECT_EQ(service->send_stop().error().os_code(), ESRCH) << "a stopped service takes no stop";
  ASSERT_TRUE(service->start());
  EXPECT_EQ(service->query_status().value(), ServiceState::StartPending);
  EXPECT_EQ(service->start().error().os_code(), EALREADY);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(service->query_status().value(), ServiceState::Running);
  ASSERT_TRUE(service->send_stop());
  EXPECT_EQ(service->query_status().value(), ServiceState::StopPending);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(service->query_status().value(), ServiceState::Stopped);

  manager.set_behaviour({.stops_after_start = true});
  ASSERT_TRUE(service->start());
  EXPECT_EQ(service->query_status().value(), ServiceState::Stopped);

  manager.fail("start", 5);
  auto failed = service->start();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().report(), "IO error in winapi call: " + tw::Error::from_os(5).root());
  EXPECT_EQ(manager.calls().back(), "start");
  EXPECT_EQ(manager.open_handles(), 2);
  service.reset();
  connection.reset();
  EXPECT_EQ(manager.open_handles(), 0);
}

}  // namespace
}  // namespace platform
