// The stand-in service manager with a real service process, and the whole install and
// uninstall through it.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "helper/install/installer.h"
#include "helper/install/owner_uid.h"
#include "platform/standin_service_manager.h"
#include "support.h"
#include "tw/testing/log_lines.h"

namespace tarnwell::helper::service::win {
namespace {

using namespace install_test;
using namespace std::chrono_literals;
using platform::ServiceState;

// Gives each test its own registry, socket and service folder under one temporary folder, with a
// manager that works on them. Members are initialized in the order they are declared, so tmp has
// to stay ahead of the paths and the paths ahead of manager.
struct StandinTest : ::testing::Test {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  TempDir tmp;
  fs::path registry = tmp.path() / "lib" / "services";
  fs::path socket = tmp.path() / "run" / "tarnwelld.sock";
  fs::path folder = tmp.path() / "opt" / "tarnwell" / "service";
  platform::StandinServiceManager manager{platform::StandinSettings{registry, socket, 5s}};

  void SetUp() override {
    // The test service binds its socket and writes its .info file here without creating the folder
    // first.
    fs::create_directories(socket.parent_path());
    ::setenv("TW_TEST_SERVICE_SOCKET", socket.c_str(), 1);
    ::unsetenv("TW_TEST_SERVICE_MODE");
  }
  void TearDown() override {
    // Never leave a service process behind, whatever failed.
    std::error_code ec;
    // With an error code, a folder that is already gone, as after an uninstall, gives an empty
    // loop instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() == ".pid") {
        long pid = std::atol(read(entry.path()).c_str());
        // An unreadable pid file gives 0, and kill() with 0 would signal the test's whole process
        // group. The test's own pid is left out because one test writes it into such a file.
        if (pid > 1 && pid != ::getpid()) ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
    }
  }

  InstallerSettings settings() {
    InstallerSettings s;
    // What gets installed as the service is therefore the program at TW_TEST_SERVICE and not this
    // test binary.
    s.own_exe = [] { return tw::Result<fs::path>(fs::path(TW_TEST_SERVICE)); };
    s.install_dir = folder;
    s.installed_exe_name = "tarnwell";
    s.service_log = (tmp.path() / "log" / "service.log").string();
    // The values are matched by position, so a change in the order of the Timings members changes
    // what they set.
    s.timings = Timings{5s, 20ms, 5s, 20ms, 20, 10ms};
    return s;
  }

  // Gives null when the entry cannot be opened, so callers assert on the result before they use
  // it. The handle is used after the connection made here has ended.
  std::unique_ptr<platform::ServiceHandle> open() {
    auto connection = manager.connect(platform::ManagerAccess::Connect).value();
    auto service = connection->open(kServiceName, platform::ServiceAccess::Install);
    return service ? std::move(*service) : nullptr;
  }

  // No process, or only a zombie waiting for init.
  static bool gone(long pid) {
    // A process that is gone has no stat file, which reads as an empty string. Otherwise the state
    // letter follows the command name in parentheses, as in "123 (tarnwell) Z 1".
    const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }

  // The pid comes first in the file and atol stops at the space after it. A missing file gives 0,
  // which the install test rules out before it uses the pid.
  long service_pid() { return std::atol(read(folder / "Tarnwell.pid").c_str()); }
};

TEST_F(StandinTest, EntriesAreRecordedAndChanged) {
  fs::create_directories(folder);
  auto connection = manager.connect(platform::ManagerAccess::ConnectAndCreate).value();
  auto missing = connection->open(kServiceName, platform::ServiceAccess::QueryStatus);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "IO error in winapi call");
  EXPECT_EQ(missing.error().os_code(), ENOENT);

  auto created = connection->create(kServiceName, service_config(folder / "tarnwell"), platform::ServiceAccess::Install);
  ASSERT_TRUE(created) << created.error().report();
  // The refused second create must also leave the first entry alone: the file compared below still
  // names "tarnwell" and not "x".
  EXPECT_EQ(connection->create(kServiceName, service_config(folder / "x"), platform::ServiceAccess::Install).error().os_code(),
            EEXIST);
  ASSERT_TRUE((*created)->set_description(kDescription));
  ASSERT_TRUE((*created)->set_failure_actions(failure_actions()));
  // The whole file is compared, so the order of the lines counts as well. Each of the three
  // restart actions has its own 2000 ms line, and the reset period of 86400 seconds is one day.
  EXPECT_EQ(read(registry / "Tarnwell.service"),
            "display_name=Tarnwell tunnel service\nexecutable=" + (folder / "tarnwell").string() +
                "\nargument=--service\nstart=auto\ndescription=" + kDescription +
                "\nrestart_delay_ms=2000\nrestart_delay_ms=2000\nrestart_delay_ms=2000\nreset_period_s=86400\n");
  EXPECT_EQ((*created)->query_status().value(), ServiceState::Stopped);
  EXPECT_EQ((*created)->send_stop().error().os_code(), ESRCH);

  platform::ServiceConfig bad = service_config(folder / "tarnwell");
  // Entries hold one key=value pair per line, so this argument, written as it is, would put a
  // second executable line into the file.
  bad.arguments.push_back("--x\nexecutable=/tmp/evil");
  EXPECT_EQ((*created)->change_config(bad).error().os_code(), EINVAL) << "a value cannot add a line";
  // Used as a file name, this would lead to lib/Tarnwell.service, outside the registry folder.
  EXPECT_EQ(connection->open("../Tarnwell", platform::ServiceAccess::Install).error().os_code(), EINVAL);

  ASSERT_TRUE((*created)->remove());
  EXPECT_FALSE(connection->open(kServiceName, platform::ServiceAccess::QueryStatus));
  EXPECT_EQ(names(registry), std::set<std::string>{}) << "no temporary file left";
}

TEST_F(StandinTest, InstallStartsADetachedServiceAndUninstallStopsIt) {
  // The checks that follow do not wait, so install() may return only when the service already
  // listens.
  ASSERT_TRUE(ServiceInstaller(manager, settings()).install(1000u));
  EXPECT_TRUE(log.has("INFO service installed and running (" + (folder / "tarnwell").string() + ")"));
  EXPECT_TRUE(service_installed(manager));
  auto service = open();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->query_status().value(), ServiceState::Running);
  // The test service records its arguments from argv[1] on, so the program's own path does not
  // appear.
  EXPECT_EQ(read(socket.string() + ".info"), "cwd=" + folder.string() + "\narg=--service\n");
  EXPECT_EQ(read_owner_uid(folder).value(), 1000u);
  const long first = service_pid();
  ASSERT_GT(first, 0);
  EXPECT_NE(::getsid(static_cast<pid_t>(first)), ::getsid(0)) << "a session of its own";
  EXPECT_EQ(service->start().error().os_code(), EALREADY);

  // An upgrade stops the running service before it replaces the files.
  log.take();
  ASSERT_TRUE(ServiceInstaller(manager, settings()).install(1000u));
  EXPECT_TRUE(log.has("INFO stopping the installed service for the update"));
  // The pid file is read again, since the upgrade has started a new process.
  const long second = service_pid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(gone(first)) << "the first service ended before the second started";

  ASSERT_TRUE(ServiceInstaller(manager, settings()).uninstall());
  EXPECT_TRUE(gone(second));
  EXPECT_FALSE(service_installed(manager));
  EXPECT_FALSE(fs::exists(folder));
  // The test service removes its socket on the way out of its wait loop, which SIGTERM ends.
  // SIGKILL would leave the socket file behind.
  EXPECT_FALSE(fs::exists(socket)) << "the service ended on SIGTERM";
}

TEST_F(StandinTest, AServiceThatListensLateIsStartPendingFirst) {
  ::setenv("TW_TEST_SERVICE_MODE", "slow", 1);
  // The installer waits through the 300 ms before the service listens, so the state is Running
  // right after it. The bare start() further down does not wait, which is what makes StartPending
  // visible.
  ASSERT_TRUE(ServiceInstaller(manager, settings()).install(std::nullopt));
  auto service = open();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->query_status().value(), ServiceState::Running);
  ASSERT_TRUE(service->send_stop());
  EXPECT_EQ(service->query_status().value(), ServiceState::Stopped) << "the stop waits for the process";
  ASSERT_TRUE(service->start());
  EXPECT_EQ(service->query_status().value(), ServiceState::StartPending);
  ASSERT_TRUE(stop_and_wait(*service, 5s, 20ms));
}

TEST_F(StandinTest, AServiceThatExitsAtOnceFailsTheInstall) {
  ::setenv("TW_TEST_SERVICE_MODE", "exit", 1);
  // In this mode the process ends with status 1 before it creates its socket, so the installer has
  // to notice the exit. The message names the log path from settings().
  auto installed = ServiceInstaller(manager, settings()).install(1000u);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().report(),
            "the service stopped right after starting — see " + (tmp.path() / "log" / "service.log").string());
}

TEST_F(StandinTest, AReusedPidIsNotTheService) {
  fs::create_directories(folder);
  fs::copy_file(TW_TEST_SERVICE, folder / "tarnwell");
  auto connection = manager.connect(platform::ManagerAccess::ConnectAndCreate).value();
  auto service = connection->create(kServiceName, service_config(folder / "tarnwell"), platform::ServiceAccess::Install).value();
  // This test process's pid with a start time that is not its own.
  write(folder / "Tarnwell.pid", std::to_string(::getpid()) + " 1\n");
  // The pid belongs to a live process, so a check of the pid alone would report the service as
  // running. Only the start time stored after it tells the two apart.
  EXPECT_EQ(service->query_status().value(), ServiceState::Stopped);
  EXPECT_EQ(service->send_stop().error().os_code(), ESRCH) << "never signals another process";
  fs::remove(folder / "Tarnwell.pid");
}

}  // namespace
}  // namespace tarnwell::helper::service::win
