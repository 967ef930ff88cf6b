/*
 * Runs ServiceInstaller on real temporary folders against a FakeServiceManager, which holds the
 * service entry, records calls as text and can be told to delay, ignore or fail them. A test
 * arranges the manager and the files, runs a role, and then compares the folder's content, the
 * recorded calls, the open handles and the log lines. InstallerTest supplies the download folder
 * and settings with millisecond timings, and UninstallTest adds an installed folder on top. Most
 * checks of order rest on the call list, so its exact texts matter.
 */
#include "helper/install/installer.h"


#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "helper/install/file_digest.h"
#if !defined(_WIN32)
#include "helper/install/owner_uid.h"
#endif
#include "platform/fake_service_manager.h"
#include "support.h"
#include "tw/testing/log_lines.h"

namespace tarnwell::helper::service::win {
namespace {

using namespace install_test;
using namespace std::chrono_literals;
using platform::FakeServiceManager;
using platform::ServiceState;
using Clock = std::chrono::steady_clock;

// The files of an installed service folder: Linux adds the installing user's record, Windows
// keeps no owner (the pipe's security descriptor admits the service's clients).
std::set<std::string> with_owner_record(std::set<std::string> names) {
#if !defined(_WIN32)
  names.insert("owner-uid");
#endif
  return names;
}

// The paths build on one another in order of declaration: tmp first, then src and exe, folder and
// dest. The service folder is only named here, not created, so a fresh install has to make it. The
// manager gathers calls over the whole test, so a count covers every role run in it.
struct InstallerTest : ::testing::Test {
  tw::testing::LogLines& log = tw::testing::LogLines::install();
  TempDir tmp;
  fs::path src = tmp.path() / "Downloads";
  // The name differs from the installed one, so the tests also show that the copy is renamed to
  // tarnwell.exe.
  fs::path exe = src / "tarnwell-0.4.21.exe";
  fs::path folder = tmp.path() / "Program Files" / "Tarnwell" / "service";
  fs::path dest = folder / "tarnwell.exe";
  FakeServiceManager manager;

  void SetUp() override {
    fs::create_directories(src);
    write(exe, "app 0.4.21");
    write(src / "wintun.dll", "driver");
    write(src / "LICENSE.txt", "terms");
  }

  InstallerSettings settings() {
    InstallerSettings s;
    // Reads the fixture's exe when called, so a test may point it elsewhere before installing.
    s.own_exe = [this] { return tw::Result<fs::path>(exe); };
    s.install_dir = folder;
    s.installed_exe_name = "tarnwell.exe";
    // The driver is hashed at this moment, so wintun.dll must exist when settings() is called, and
    // a change made afterwards becomes a digest mismatch.
    s.driver = DriverLibrary{"wintun.dll", file_sha256(src / "wintun.dll").value()};
    s.service_log = R"(%ProgramData%\Tarnwell\service.log)";
    // In order: start timeout and poll, stop timeout and poll, removal tries and pause. The waits
    // end after 300 ms here, yet the expected messages say 10 s and 30 s, because that text is
    // fixed and does not follow the timings.
    s.timings = Timings{300ms, 5ms, 300ms, 5ms, 20, 2ms};
    return s;
  }

  // Each call builds a new ServiceInstaller, so repeated installs have only the manager and the
  // folders in common.
  tw::Status install(std::optional<std::uint32_t> uid = 1000u) { return ServiceInstaller(manager, settings()).install(uid); }

  // Compares the whole recorded text, so for calls such as "create Tarnwell 0x10036" the access
  // mask has to be given too.
  std::size_t count(const std::string& call) const {
    auto calls = manager.calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }
  // Lines taken once are gone, so a second call within a test returns only what was logged since.
  std::vector<std::string> warnings_and_infos() { return log.take(false); }
};

TEST_F(InstallerTest, AFreshInstallCopiesCreatesStartsAndWaits) {
  // With 5 ms between polls, a start that takes 30 ms is seen pending before it is seen running.
  manager.set_behaviour({.start_delay = 30ms});
  ASSERT_TRUE(install(1000u));

  EXPECT_EQ(read(dest), "app 0.4.21");
  EXPECT_EQ(read(folder / "wintun.dll"), "driver");
  EXPECT_EQ(read(folder / "LICENSE.txt"), "terms");
  EXPECT_EQ(names(folder), with_owner_record({"tarnwell.exe", "wintun.dll", "LICENSE.txt"}))
      << "no side file, and the missing wintun-LICENSE.txt is skipped";
#if !defined(_WIN32)
  EXPECT_EQ(read_owner_uid(folder).value(), 1000u);
#endif

  auto entry = manager.entry(kServiceName);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->config, (platform::ServiceConfig{"Tarnwell tunnel service", dest, {"--service"}, true}));
  EXPECT_EQ(entry->description, kDescription);
  EXPECT_EQ(entry->failure_actions, (platform::FailureActions{{2000ms, 2000ms, 2000ms}, 86400s}));
  EXPECT_EQ(manager.state(kServiceName), ServiceState::Running);

  auto calls = manager.calls();
  // Guards the begin() + 6 below, and asks for at least one call after the start, the status
  // query.
  ASSERT_GE(calls.size(), 7u);
  // The service is opened first and created only because that finds none. Description and failure
  // actions are set before the start, so they are in place when the service first runs.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6),
            (std::vector<std::string>{"connect 0x3", "open Tarnwell 0x10036", "create Tarnwell 0x10036",
                                      "set_description", "set_failure_actions", "start"}));
  EXPECT_GE(count("query_status"), 2u) << "polled while start pending";
  EXPECT_EQ(manager.open_handles(), 0) << "every handle is closed";
  EXPECT_EQ(warnings_and_infos(), (std::vector<std::string>{"INFO service installed and running (" + dest.string() + ")"}));
}

TEST_F(InstallerTest, AMissingOrForeignDriverFailsBeforeAnythingChanges) {
  struct Case {
    std::string name;
    // Runs after settings() has hashed the good driver, so a case can remove the file or change
    // the expected digest on its own copy of the settings.
    std::function<void(InstallerSettings&)> arrange;
    std::string error;
  };
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::vector<Case> cases = {
      {"missing", [&](InstallerSettings&) { fs::remove(src / "wintun.dll"); },
       "wintun.dll is missing next to " + exe.string()},
      {"other content", [&](InstallerSettings& s) { s.driver->expected_sha256 = abc; },
       "wintun.dll at " + (src / "wintun.dll").string() + " has SHA-256 " +
           file_sha256(src / "wintun.dll").value() + ", not the " + abc + " this build expects"},
      {"no digest in the build", [&](InstallerSettings& s) { s.driver->expected_sha256.reset(); },
       "this build has no expected SHA-256 for wintun.dll; refusing to install the service"},
  };
  // With a service already running, a stop made too early would show both in its state and in the
  // call list. Adding the entry is not itself recorded as a call.
  manager.add_service(kServiceName, platform::ServiceConfig{"old", dest, {"--service"}, true}, ServiceState::Running);
  for (const auto& c : cases) {
    // Puts back the file that the first case removes; settings() on the next line needs it.
    write(src / "wintun.dll", "driver");
    auto s = settings();
    c.arrange(s);
    auto installed = ServiceInstaller(manager, s).install(1000u);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().report(), c.error) << c.name;
    EXPECT_TRUE(manager.calls().empty()) << c.name << ": no manager call was made";
    EXPECT_FALSE(fs::exists(folder)) << c.name;
    EXPECT_EQ(manager.state(kServiceName), ServiceState::Running) << c.name;
  }
}

TEST_F(InstallerTest, ADriverSwappedAfterTheCheckIsNotInstalled) {
  // The check of the incoming copy catches a file changed between the first check and the
  // copy: here the source changes once the service has been stopped.
  manager.add_service(kServiceName, platform::ServiceConfig{"old", dest, {"--service"}, true}, ServiceState::Running);
  fs::create_directories(folder);
  write(folder / "wintun.dll", "driver");
  auto s = settings();
  // The source changes once the manager is reached, after the first check.
  struct Swapper : platform::ServiceManager {
    // A reference to the fixture's manager, so calls made through the wrapper still land in the
    // list that count() reads.
    platform::ServiceManager& inner;
    fs::path file;
    explicit Swapper(platform::ServiceManager& m, fs::path f) : inner(m), file(std::move(f)) {}
    tw::Result<std::unique_ptr<platform::ServiceManagerConnection>> connect(platform::ManagerAccess a) override {
      write(file, "a planted library");
      return inner.connect(a);
    }
  } swapper(manager, src / "wintun.dll");
  auto installed = ServiceInstaller(swapper, s).install(1000u);
  ASSERT_FALSE(installed);
  // The path is wintun.new in the service folder, which shows that the copy was refused and not
  // the source. The digest found is that of the planted file.
  EXPECT_EQ(installed.error().display(), "wintun.dll at " + (folder / "wintun.new").string() + " has SHA-256 " +
                                             file_sha256(src / "wintun.dll").value() + ", not the " +
                                             s.driver->expected_sha256.value() + " this build expects");
  EXPECT_EQ(read(folder / "wintun.dll"), "driver");
  EXPECT_FALSE(fs::exists(folder / "wintun.new"));
  // The refused copy ends the install before its start step.
  EXPECT_EQ(count("start"), 0u);
}

TEST_F(InstallerTest, ARunningServiceIsStoppedFirstAndItsFilesReplaced) {
  fs::create_directories(folder);
  write(dest, "app 0.4.20");
  write(folder / "wintun.dll", "driver");
  // This entry differs from service_config(dest) in name, path, arguments and flag, so the
  // comparison below holds only if the update writes all of them.
  manager.add_service(kServiceName, platform::ServiceConfig{"old name", folder / "old.exe", {}, false},
                      ServiceState::Running);
  // A stop that takes 40 ms, polled every 5 ms, gives several stop pending answers before the
  // stopped one.
  manager.set_behaviour({.start_delay = 0ms, .stop_delay = 40ms});

  ASSERT_TRUE(install(1000u));
  EXPECT_EQ(read(dest), "app 0.4.21");
  EXPECT_EQ(names(folder), with_owner_record({"tarnwell.exe", "wintun.dll", "LICENSE.txt"}));
  EXPECT_EQ(manager.entry(kServiceName)->config, service_config(dest));

  auto calls = manager.calls();
  // Gives the index of the first such call, or calls.size() when there is none.
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_LT(at("send_stop"), at("change_config"));
  EXPECT_LT(at("change_config"), at("start"));
  // An entry that could be opened is updated and not created a second time.
  EXPECT_EQ(count("create Tarnwell 0x10036"), 0u);
  EXPECT_GE(count("query_status"), 3u) << "polled until the stop pending service stopped";
  auto lines = warnings_and_infos();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO stopping the installed service for the update");
  EXPECT_EQ(lines[1], "INFO service installed and running (" + dest.string() + ")");
}

TEST_F(InstallerTest, InstallingFromTheServiceFolderItselfStillRestarts) {
  fs::create_directories(folder);
  write(dest, "installed app");
  write(folder / "wintun.dll", "driver");
  manager.add_service(kServiceName, service_config(dest), ServiceState::Running);
  const auto before = stamp_of(dest);
  ASSERT_TRUE(before);
  // From here the source and the target of each copy are the same file, and settings() hashes the
  // installed driver.
  exe = dest;
  src = folder;
  ASSERT_TRUE(install(1000u));
  const auto after = stamp_of(dest);
  ASSERT_TRUE(after);
  // The same id means that the file was not replaced, not even by an equal copy.
  EXPECT_EQ(after->id, before->id);
  EXPECT_EQ(read(dest), "installed app");
  EXPECT_EQ(count("send_stop"), 1u);
  EXPECT_EQ(count("change_config"), 1u);
  EXPECT_EQ(count("start"), 1u);
  EXPECT_EQ(manager.state(kServiceName), ServiceState::Running);
}

TEST_F(InstallerTest, AServiceStillStartingAfterTheLimitIsASuccessWithAWarning) {
  // Far beyond the 300 ms start timeout, so the wait runs out while the service is still pending.
  manager.set_behaviour({.start_delay = 60s});
  const auto started = Clock::now();
  ASSERT_TRUE(install());
  // An install that gave up at the first pending answer would succeed as well; the elapsed time
  // shows that the whole limit was used.
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_EQ(manager.state(kServiceName), ServiceState::StartPending);
  EXPECT_EQ(warnings_and_infos(), (std::vector<std::string>{"WARN service still starting after 10 s"}));
}

TEST_F(InstallerTest, AServiceThatStopsRightAfterStartingFailsTheInstall) {
  manager.set_behaviour({.start_delay = 20ms, .stops_after_start = true});
  auto installed = install();
  // An accepted start call is not enough: the wait that follows has to notice the stopped state
  // and turn it into an error naming the log.
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().report(),
            R"(the service stopped right after starting — see %ProgramData%\Tarnwell\service.log)");
  EXPECT_EQ(manager.open_handles(), 0);
}

TEST_F(InstallerTest, AServiceThatWillNotStopEndsTheInstallBeforeAnyFileChanges) {
  fs::create_directories(folder);
  write(dest, "app 0.4.20");
  manager.add_service(kServiceName, service_config(dest), ServiceState::Running);
  // The service keeps running after the stop control, so only the 300 ms stop timeout ends the
  // wait.
  manager.set_behaviour({.ignores_stop = true});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().report(), "the Tarnwell service did not stop within 30 s");
  // Stopping comes before copying, so the old executable is still in place.
  EXPECT_EQ(read(dest), "app 0.4.20");
  EXPECT_EQ(count("start"), 0u);

  // A refused stop control is only a warning; the wait decides.
  log.take();
  manager.fail("send_stop", EPERM);
  installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().report(), "the Tarnwell service did not stop within 30 s");
  // The warning ends at "IO error in winapi call", while the full report of a failed install goes
  // on to the system's own message.
  EXPECT_EQ(warnings_and_infos(), (std::vector<std::string>{"INFO stopping the installed service for the update",
                                                             "WARN stop service: IO error in winapi call"}));
}

TEST_F(InstallerTest, AServiceAlreadyStoppingIsOnlyAwaited) {
  manager.set_behaviour({.stop_delay = 30ms});
  manager.add_service(kServiceName, service_config(dest), ServiceState::StopPending);
  auto connection = manager.connect(platform::ManagerAccess::Connect).value();
  auto service = connection->open(kServiceName, platform::ServiceAccess::Uninstall).value();
  // The 300 ms and 5 ms stand in for the defaults of 30 s and 200 ms.
  ASSERT_TRUE(stop_and_wait(*service, 300ms, 5ms));
  EXPECT_EQ(count("send_stop"), 0u) << "no second stop control";
  // 30 ms at 5 ms a poll leaves room for about six queries; the lower bound allows for sleeps that
  // last longer than asked.
  EXPECT_GE(count("query_status"), 3u);
  EXPECT_EQ(manager.state(kServiceName), ServiceState::Stopped);
}

TEST_F(InstallerTest, FailingManagerCallsGiveTheirContexts) {
  struct Case {
    std::string call;
    // Decides which path the install takes: change_config is reached only with an existing entry,
    // create only without one.
    bool existing;
    std::string report;
  };
  // A report is a chain: the step's context, the general winapi text, then the system's message
  // for the code. A failing query_status has no step in front of it.
  const std::string sys = ": IO error in winapi call: " + tw::Error::from_os(EACCES).root();
  const std::vector<Case> cases = {
      {"connect", false, "open service manager" + sys},
      {"create", false, "create service" + sys},
      {"change_config", true, "update service config" + sys},
      {"start", false, "start service" + sys},
      {"query_status", false, "IO error in winapi call: " + tw::Error::from_os(EACCES).root()},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so neither the entry nor the arranged failure carries over to the
    // next.
    FakeServiceManager fresh;
    // Already stopped, so the install reaches change_config without a stop to wait for.
    if (c.existing) fresh.add_service(kServiceName, service_config(dest), ServiceState::Stopped);
    fresh.fail(c.call, EACCES);
    auto installed = ServiceInstaller(fresh, settings()).install(1000u);
    ASSERT_FALSE(installed) << c.call;
    EXPECT_EQ(installed.error().report(), c.report) << c.call;
    // The error returns must also close the handles that were opened before the failing call.
    EXPECT_EQ(fresh.open_handles(), 0) << c.call;
  }
}

TEST_F(InstallerTest, DescriptionAndFailureActionsAreBestEffort) {
  manager.fail("set_description", EACCES);
  manager.fail("set_failure_actions", EINVAL);
  ASSERT_TRUE(install());
  // The warnings come in the order of the two calls, and the install still ends with its success
  // line.
  EXPECT_EQ(warnings_and_infos(), (std::vector<std::string>{"WARN service description: IO error in winapi call",
                                                             "WARN service failure actions: IO error in winapi call",
                                                             "INFO service installed and running (" + dest.string() + ")"}));
}

TEST_F(InstallerTest, TheExecutableMustBeFoundInAFolder) {
  auto s = settings();
  // The error is passed on as it is; another context put in front would change what display()
  // returns.
  s.own_exe = [] { return tw::Result<fs::path>(tw::fail(tw::Error::from_os(ENOENT).context("locate own executable"))); };
  EXPECT_EQ(ServiceInstaller(manager, s).install(1000u).error().display(), "locate own executable");
  // A bare file name has an empty parent path, so there is no folder in which to look for the
  // driver.
  s.own_exe = [] { return tw::Result<fs::path>(fs::path("tarnwell.exe")); };
  EXPECT_EQ(ServiceInstaller(manager, s).install(1000u).error().report(), "executable has no directory");
  // Both failures come before the manager is first contacted.
  EXPECT_TRUE(manager.calls().empty());
}

#if !defined(_WIN32)
TEST_F(InstallerTest, AnInstallWithoutAnOwnerDropsTheEarlierOwner) {
  ASSERT_TRUE(install(1000u));
  EXPECT_EQ(read_owner_uid(folder).value(), 1000u);
  ASSERT_TRUE(install(1001u));
  EXPECT_EQ(read_owner_uid(folder).value(), 1001u);
  ASSERT_TRUE(install(std::nullopt));
  // The record went from 1000 to 1001 and is now removed, which reads as an empty optional and not
  // as an error.
  EXPECT_EQ(read_owner_uid(folder).value(), std::nullopt);
}
#endif

TEST_F(InstallerTest, InstalledQuery) {
  EXPECT_FALSE(service_installed(manager));
  manager.add_service(kServiceName, service_config(dest), ServiceState::Stopped);
  EXPECT_TRUE(service_installed(manager));
  // The query asks for 0x4 on the service and 0x1 on the manager, fewer bits than the install's
  // 0x10036 and 0x3.
  EXPECT_EQ(manager.calls().back(), "open Tarnwell 0x4");
  EXPECT_EQ(manager.calls()[manager.calls().size() - 2], "connect 0x1");
  EXPECT_EQ(manager.open_handles(), 0);
  manager.fail("connect", EACCES);
  // The entry still exists, but a manager that cannot be reached is answered with false, not with
  // an error.
  EXPECT_FALSE(service_installed(manager));
}

// Fills the service folder but registers no service; tests that need an entry add it, since
// removing the folder does not depend on one.
struct UninstallTest : InstallerTest {
  void SetUp() override {
    // An override does not run the base version by itself, and without it the driver that
    // settings() hashes would be missing.
    InstallerTest::SetUp();
    fs::create_directories(folder);
    write(dest, "app");
    write(folder / "wintun.dll", "driver");
  }
  tw::Status uninstall(InstallerSettings s) { return ServiceInstaller(manager, std::move(s)).uninstall(); }
};

TEST_F(UninstallTest, StopsDeletesAndRemovesTheFolders) {
  manager.add_service(kServiceName, service_config(dest), ServiceState::Running);
  manager.set_behaviour({.stop_delay = 20ms});
  ASSERT_TRUE(uninstall(settings()));
  EXPECT_FALSE(manager.entry(kServiceName));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(folder.parent_path())) << "the emptied Tarnwell folder goes too";
  // The clean-up goes one level above the service folder and no further: "Program Files" stays
  // although it is now empty.
  EXPECT_TRUE(fs::exists(folder.parent_path().parent_path()));
  auto calls = manager.calls();
  EXPECT_EQ(calls.front(), "connect 0x1");
  EXPECT_EQ(calls[1], "open Tarnwell 0x10024");
  // Deleting the entry is the last call to the manager; the folders are removed after it.
  EXPECT_EQ(calls.back(), "remove");
  EXPECT_EQ(count("send_stop"), 1u);
  EXPECT_TRUE(warnings_and_infos().empty());
}

TEST_F(UninstallTest, WithoutAServiceTheFolderStillGoesButNotAParentInUse) {
  // This file keeps the parent folder from being empty, so a recursive removal of the parent would
  // be noticed.
  write(folder.parent_path() / "notes.txt", "keep");
  ASSERT_TRUE(uninstall(settings()));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read(folder.parent_path() / "notes.txt"), "keep");
  // The open finds no service, so neither a stop nor a delete follows.
  EXPECT_EQ(manager.calls(), (std::vector<std::string>{"connect 0x1", "open Tarnwell 0x10024"}));
  fs::remove_all(folder.parent_path());
  EXPECT_TRUE(uninstall(settings())) << "no folder: nothing to remove";
}

TEST_F(UninstallTest, AStopFailureIsLoggedAndTheDeleteGoesOn) {
  manager.add_service(kServiceName, service_config(dest), ServiceState::Running);
  manager.set_behaviour({.ignores_stop = true});
  // A stop that times out ends an install, but here it leaves only a warning.
  ASSERT_TRUE(uninstall(settings()));
  EXPECT_FALSE(manager.entry(kServiceName));
  EXPECT_EQ(warnings_and_infos(), (std::vector<std::string>{"WARN the Tarnwell service did not stop within 30 s"}));
}

TEST_F(UninstallTest, AFailedDeleteLeavesTheFolder) {
  manager.add_service(kServiceName, service_config(dest), ServiceState::Stopped);
  manager.fail("remove", EACCES);
  auto removed = uninstall(settings());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().report(), "delete service: IO error in winapi call: " + tw::Error::from_os(EACCES).root());
  // The files stay as long as the entry that names them does.
  EXPECT_TRUE(fs::exists(dest));
  // Connecting comes first, so this error ends the role before the delete is tried.
  manager.fail("connect", EACCES);
  EXPECT_EQ(uninstall(settings()).error().display(), "open service manager");
}

TEST_F(UninstallTest, FolderRemovalIsTriedTwentyTimesWithPauses) {
  auto s = settings();
  // Raised from 2 ms so that the pauses add up to a measurable time: 20 times 10 ms is 200 ms,
  // while pausing only between the tries would give 190 ms.
  s.timings.removal_pause = 10ms;
  int tries = 0;
  // Takes the place of fs::remove_all and deletes nothing, so every try fails and the folder
  // remains.
  s.remove_tree = [&](const fs::path&) {
    ++tries;
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  const auto started = Clock::now();
  // A folder left behind does not fail the role; it is reported by the warning checked below.
  ASSERT_TRUE(uninstall(s));
  EXPECT_EQ(tries, 20);
  EXPECT_GE(Clock::now() - started, 20 * 10ms) << "a pause after every failed try, the last too";
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(warnings_and_infos(), (std::vector<std::string>{"WARN could not remove " + folder.string() + " completely"}));

  // A folder that goes on the fourth try ends the tries there.
  tries = 0;
  // Fails on tries one to three and removes the folder on the fourth, whose clear error code ends
  // the loop.
  s.remove_tree = [&](const fs::path& path) {
    if (++tries < 4) return std::make_error_code(std::errc::device_or_resource_busy);
    // With an error code passed in, remove_all reports a file system failure through it instead of
    // throwing, as the installer's callback type expects.
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec;
  };
  ASSERT_TRUE(uninstall(s));
  EXPECT_EQ(tries, 4);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(warnings_and_infos().empty());
}

}  // namespace
}  // namespace tarnwell::helper::service::win
