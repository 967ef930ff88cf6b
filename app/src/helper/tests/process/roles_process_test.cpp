// The privileged roles as real processes of the test build: the test plays the GUI (a
// loopback listener and a token file) or a pipe client of the service.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "../fakes.h"
#include "child.h"
#include "platform/known_folders.h"
#include "platform_testing/proc_stats.h"

namespace process_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kProduct = TARNWELL_BINARY;          // the test build of the product
const std::string kFakeSession = TARNWELL_FAKE_BINARY;  // the same with a fake network session
const std::string kSocket = platform::service_socket_path().string();
constexpr const char* kBusy =
    R"({"evt":"result","cmd":"hello","ok":false,"error":"another Tarnwell window is using the service"})";

std::string hello_of(const std::string& token, pid_t pid) {
  return R"({"evt":"hello","token":")" + token + R"(","version":1,"pid":)" + std::to_string(pid) +
         R"(,"app_version":"0.4.21"})";
}

// The command name ps shows for `pid`.
std::string name_in_ps(pid_t pid) {
  const std::string command = "LC_ALL=C.UTF-8 ps -o comm= -p " + std::to_string(pid);
  FILE* ps = ::popen(command.c_str(), "r");
  if (!ps) return "<no ps>";
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, ps)) text += buffer;
  ::pclose(ps);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The privileged roles run themselves again for the allocator's sake and keep their name.
const std::string kProductName = fs::path(kProduct).filename().string().substr(0, 15);

// The GUI's side of a helper: its listener, its token file, and a process to watch.
class HelperAsChild : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tw-helper-gui-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    token_file_ = folder_ / ("helper-" + std::to_string(::getpid()) + ".token");
    const int fd = ::open(token_file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string text = "tok-5f3a9c\n";  // the line break is not part of the token
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<Child> spawn(const std::string& program, pid_t parent) {
    return std::make_unique<Child>(
        program, std::vector<std::string>{"--helper", "--ipc", "tcp:127.0.0.1:" + std::to_string(gui_.port()),
                                          "--token-file", token_file_.string(), "--parent-pid",
                                          std::to_string(parent)});
  }

  fs::path folder_;
  fs::path token_file_;
  GuiEnd gui_;
  Sleeper parent_;
};

TEST_F(HelperAsChild, HelloCommandsAndTheClosedStreamEndWithExitZero) {
  auto helper = spawn(kProduct, parent_.pid());
  ASSERT_TRUE(helper->started());
  ASSERT_TRUE(gui_.accept());
  ASSERT_TRUE(parent_.hold(gui_.fd()));
  EXPECT_EQ(gui_.next_line(), hello_of("tok-5f3a9c", helper->pid()));
  EXPECT_EQ(name_in_ps(helper->pid()), kProductName);

  ASSERT_TRUE(gui_.send_line(R"({"cmd":"heartbeat"})"));
  ASSERT_TRUE(gui_.send_line(R"({"cmd":"set_adblock","domains":["ads.example.com","bad domain"]})"));
  EXPECT_EQ(gui_.line_with(R"("evt":"result")"), R"({"evt":"result","cmd":"set_adblock","ok":true,"error":null})");
  ASSERT_TRUE(gui_.send_line(R"({"cmd":"stop"})"));
  EXPECT_EQ(gui_.line_with(R"("evt":"state")"), R"({"evt":"state","state":"stopped","detail":null})");
  EXPECT_EQ(gui_.line_with(R"("evt":"result")"), R"({"evt":"result","cmd":"stop","ok":true,"error":null})");
  ASSERT_TRUE(gui_.send_line("not json"));
  EXPECT_NE(gui_.line_with(R"("evt":"result")").find(R"("cmd":"?","ok":false)"), std::string::npos);

  gui_.close();
  EXPECT_EQ(helper->wait(), 0) << helper->err();
}

TEST_F(HelperAsChild, AStartedSessionIsTornDownWhenTheGuiCloses) {
  auto helper = spawn(kFakeSession, parent_.pid());
  ASSERT_TRUE(gui_.accept());
  ASSERT_TRUE(parent_.hold(gui_.fd()));
  EXPECT_EQ(gui_.next_line(), hello_of("tok-5f3a9c", helper->pid()));
  ASSERT_TRUE(gui_.send_line(helper_test::start_line(helper_test::good_params())));
  EXPECT_EQ(gui_.line_with(R"("evt":"state")"), R"({"evt":"state","state":"probing","detail":null})");
  EXPECT_EQ(gui_.line_with(R"("evt":"state")"), R"({"evt":"state","state":"connected","detail":"203.0.113.7"})");
  ASSERT_TRUE(gui_.send_line(R"({"cmd":"shutdown"})"));
  EXPECT_TRUE(gui_.at_end());
  EXPECT_EQ(helper->wait(), 0) << helper->err();
  EXPECT_NE(helper->err().find("fake session torn down"), std::string::npos) << helper->err();
}

TEST_F(HelperAsChild, AGoneGuiProcessEndsTheHelperAfterItsSessionIsDown) {
  auto helper = spawn(kFakeSession, parent_.pid());
  ASSERT_TRUE(gui_.accept());
  ASSERT_TRUE(parent_.hold(gui_.fd()));
  EXPECT_EQ(gui_.next_line(), hello_of("tok-5f3a9c", helper->pid()));
  ASSERT_TRUE(gui_.send_line(helper_test::start_line(helper_test::good_params())));
  EXPECT_EQ(gui_.line_with(R"("state":"connected")"), R"({"evt":"state","state":"connected","detail":"203.0.113.7"})");
  // The GUI keeps its connection open and its heartbeat going: only its end is noticed.
  const pid_t gui_pid = parent_.pid();
  const auto killed = Clock::now();
  parent_.kill();
  const std::string gone = "GUI process " + std::to_string(gui_pid) + " is gone; shutting down";
  bool seen = false;
  while (!seen && Clock::now() - killed < 4s) {
    ASSERT_TRUE(gui_.send_line(R"({"cmd":"heartbeat"})"));
    seen = helper->wait_for_err(gone, 250ms);
  }
  ASSERT_TRUE(seen) << helper->err();
  EXPECT_LE(Clock::now() - killed, 3500ms);  // one check every 2 s, with room for a loaded machine
  EXPECT_EQ(helper->wait(), 0) << helper->err();
  // The teardown finished before the process went, and after the watch had won.
  const std::string& err = helper->err();
  const auto torn = err.find("fake session torn down");
  ASSERT_NE(torn, std::string::npos) << err;
  EXPECT_GT(torn, err.find(gone));
}

TEST_F(HelperAsChild, AGuiAlreadyGoneEndsTheHelperAtOnce) {
  const pid_t gui_pid = parent_.pid();
  parent_.kill();
  auto helper = spawn(kProduct, gui_pid);
  ASSERT_TRUE(gui_.accept());
  EXPECT_EQ(gui_.next_line(), hello_of("tok-5f3a9c", helper->pid()));
  EXPECT_EQ(helper->wait(3s), 0) << helper->err();
  EXPECT_NE(helper->err().find("GUI process " + std::to_string(gui_pid) + " is gone; shutting down"),
            std::string::npos);
  EXPECT_TRUE(gui_.at_end(1s));
}

TEST_F(HelperAsChild, APeerThatIsNotTheGuiProcessIsServedNoCommand) {
  struct Case {
    const char* name;
    bool parent;  // the parent id names a live process that does not hold the connection
    std::string error;
  };
  const Case cases[] = {
      {"another process", true, "Error: the IPC peer is not GUI process " + std::to_string(parent_.pid())},
      {"no parent id", false, "Error: no GUI process id to check the IPC peer against"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuiEnd squatter;
    auto helper = std::make_unique<Child>(
        kFakeSession, std::vector<std::string>{"--helper", "--ipc", "tcp:127.0.0.1:" + std::to_string(squatter.port()),
                                               "--token-file", token_file_.string(), "--parent-pid",
                                               std::to_string(c.parent ? parent_.pid() : 0)});
    ASSERT_TRUE(squatter.accept());
    EXPECT_EQ(squatter.next_line(), hello_of("tok-5f3a9c", helper->pid()));
    // The helper may have closed the connection already: these writes may fail.
    (void)squatter.send_line(helper_test::start_line(helper_test::good_params()));
    (void)squatter.send_line(R"({"cmd":"stop"})");
    // Closed without an answer, and no session was started.
    EXPECT_TRUE(squatter.at_end(10s));
    EXPECT_EQ(helper->wait(), 1) << helper->err();
    EXPECT_NE(helper->err().find(c.error), std::string::npos) << helper->err();
    EXPECT_EQ(helper->err().find("fake session"), std::string::npos) << helper->err();
  }
}

TEST_F(HelperAsChild, AnUnreadableTokenFileFailsBeforeAnythingIsDone) {
  fs::remove(token_file_);
  auto helper = spawn(kProduct, 0);
  EXPECT_EQ(helper->wait(), 1);
  EXPECT_NE(helper->err().find("Error: read token " + token_file_.string()), std::string::npos) << helper->err();
  EXPECT_FALSE(gui_.accept(200ms));
}

std::unique_ptr<Child> start_service(const std::string& program = kProduct) {
  auto service = std::make_unique<Child>(program, std::vector<std::string>{"--service"});
  EXPECT_TRUE(service->wait_for_err("service listening on " + kSocket)) << service->err();
  return service;
}

TEST(ServiceInTheForeground, OneGuiAtATimeASecondServiceFailsAndSigintStops) {
  auto service = start_service();
  EXPECT_NE(service->err().find("not started by the service manager; serving in the foreground (Ctrl+C stops)"),
            std::string::npos);

  PipeClient first(kSocket);
  ASSERT_TRUE(first.connected());
  EXPECT_EQ(first.next_line(), hello_of("", service->pid()));
  EXPECT_EQ(name_in_ps(service->pid()), kProductName);
  PipeClient second(kSocket);
  ASSERT_TRUE(second.connected());
  EXPECT_EQ(second.next_line(), kBusy);
  EXPECT_TRUE(second.at_end());

  Child another(kProduct, {"--service"});
  EXPECT_EQ(another.wait(), 1);
  EXPECT_NE(another.err().find("Error: create " + kSocket + " (another instance running, or the name is squatted?)\n"),
            std::string::npos)
      << another.err();

  // The first service still serves its client.
  ASSERT_TRUE(first.send_line(R"({"cmd":"stop"})"));
  EXPECT_EQ(first.line_with(R"("evt":"result")"), R"({"evt":"result","cmd":"stop","ok":true,"error":null})");

  service->signal(SIGINT);
  EXPECT_EQ(service->wait(), 0) << service->err();
  EXPECT_NE(service->err().find("service stopped"), std::string::npos);
  EXPECT_TRUE(first.at_end());
}

TEST(ServiceInTheForeground, SigtermStopsTheRunningSessionBeforeTheServiceStops) {
  auto service = start_service(kFakeSession);
  PipeClient gui(kSocket);
  EXPECT_EQ(gui.next_line(), hello_of("", service->pid()));
  ASSERT_TRUE(gui.send_line(helper_test::start_line(helper_test::good_params())));
  EXPECT_EQ(gui.line_with(R"("state":"connected")"), R"({"evt":"state","state":"connected","detail":"203.0.113.7"})");

  service->signal(SIGTERM);
  EXPECT_EQ(service->wait(), 0) << service->err();
  const std::string& err = service->err();
  const auto torn = err.find("fake session torn down");
  ASSERT_NE(torn, std::string::npos) << err;
  EXPECT_LT(torn, err.find("service stopped"));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The C library's allocator at work, so the plain build only: a sanitizer's allocator keeps
// freed memory back on purpose.

// A client of the service, once the service has said hello to it: a client that comes
// while the last one's connection is still being taken down is told the service is busy,
// and comes again.
std::unique_ptr<PipeClient> served_client(const Child& service) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto client = std::make_unique<PipeClient>(kSocket);
    if (!client->connected()) return nullptr;
    const std::string first = client->next_line();
    if (first == hello_of("", service.pid())) return client;
    if (first != kBusy) return nullptr;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// Each over-long line ends its client's connection; the memory that held it goes back to
// the system, however many clients send one (twenty of them kept 70 MiB resident).
TEST(ServiceInTheForeground, OverLongLinesLeaveNoMemoryBehind) {
  auto service = start_service();
  {
    auto client = served_client(*service);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_line(R"({"cmd":"stop"})"));
    ASSERT_NE(client->line_with(R"("cmd":"stop")"), "");
  }
  std::this_thread::sleep_for(500ms);
  const long before = platform_testing::status_kib("VmRSS:", service->pid());
  ASSERT_GT(before, 0);
  const std::string over_long(16 * 1024 * 1024 + 4096, 'a');
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    auto client = served_client(*service);
    ASSERT_TRUE(client);
    (void)client->send_line(over_long);  // the service cuts it off past the limit
    EXPECT_TRUE(client->at_end(10s));
  }
  std::this_thread::sleep_for(500ms);
  const long after = platform_testing::status_kib("VmRSS:", service->pid());
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";
  service->signal(SIGINT);
  EXPECT_EQ(service->wait(), 0) << service->err();
}
#endif

// Where the test build keeps the journal and the lock.
const fs::path kStateDir = platform::privileged_state_dir();

void write_journal(const std::string& text) {
  fs::create_directories(kStateDir);
  std::ofstream(kStateDir / "netstate.json") << text;
}

TEST(Cleanup, PrintsWhatItRestored) {
  fs::remove(kStateDir / "netstate.json");
  Child none(kProduct, {"--cleanup"});
  EXPECT_EQ(none.wait(), 0) << none.err();
  EXPECT_EQ(none.out(), "nothing to restore\n");

  for (const std::string text : {"", "{\"version\": 1, \"pid\": 7, \"entries\": [", "garbage"}) {
    write_journal(text);
    Child bad(kProduct, {"--cleanup"});
    EXPECT_EQ(bad.wait(), 0) << bad.err();
    EXPECT_EQ(bad.out(), "restored 0 network change(s)\n") << text;
    EXPECT_FALSE(fs::exists(kStateDir / "netstate.json"));
  }
}

TEST(Cleanup, AHeldLockFailsAndLeavesTheJournal) {
  write_journal("{\"version\": 1, \"pid\": 7, \"entries\": []}");
  // A running session holds the lock the same way.
  const int lock = ::open((kStateDir / "netstate.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  Child busy(kProduct, {"--cleanup"});
  EXPECT_EQ(busy.wait(), 1);
  EXPECT_EQ(busy.out(), "");
  EXPECT_NE(busy.err().find("Error: another Tarnwell helper holds the network state\n"), std::string::npos)
      << busy.err();
  EXPECT_TRUE(fs::exists(kStateDir / "netstate.json"));
  ::close(lock);
  fs::remove(kStateDir / "netstate.json");
}

}  // namespace
}  // namespace process_test
