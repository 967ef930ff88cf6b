// The service shell under a fake service manager: the status sequence, the control
// handler, failures of the manager and of the pipe, and a stop while a client is served.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <thread>

#include <asio/write.hpp>

#include <gtest/gtest.h>

#include "fakes.h"
#include "helper/service_host.h"
#include "platform/fake_pipes.h"
#include "platform/fake_route_table.h"
#include "platform/fake_service_dispatcher.h"
#include "tw/testing/log_lines.h"

namespace helper_test {
namespace {

namespace fs = std::filesystem;
namespace win = tarnwell::helper::service::win;
using platform::ServiceStatus;

// Fields not named here keep their defaults, and the tests compare whole records, so a report with
// an unexpected value in another field would not match.
ServiceStatus status(std::uint32_t state, std::uint32_t accepted, std::uint32_t exit_code, std::uint32_t hint) {
  ServiceStatus s;
  s.current_state = state;
  s.controls_accepted = accepted;
  s.win32_exit_code = exit_code;
  s.wait_hint = hint;
  return s;
}

// The statuses the service is expected to report, compared in order by the tests. Controls are
// accepted only in the running one, the pending stop alone carries a wait hint, and the two
// stopped ones differ in just the exit code.
const ServiceStatus kRunning = status(4, 5, 0, 0);
const ServiceStatus kStopPending = status(3, 0, 0, 20'000);
const ServiceStatus kStopped = status(1, 0, 0, 0);
const ServiceStatus kStoppedWithError = status(1, 0, 1, 0);

#ifdef _WIN32
// A real named pipe of this process's own. No owner is compared on Windows: this process's
// user is served as every user the pipe's security descriptor admits.
const std::string kPipe = R"(\\.\pipe\tw-service-host-)" + std::to_string(::GetCurrentProcessId());
#else
const std::string kPipe = "/run/test/tarnwelld.sock";
std::uint32_t own_uid() { return 0; }  // the in-memory pipes' client
#endif

// Fixture that runs `win::run` on the thread `role_` while the test plays the service manager
// through `manager_` and the client through `pipes_`. `result_` is written by that thread and read
// after `finish` has joined it, so it needs no lock. Tests first wait for a log line to know how
// far the service has come, then send a control.
class ServiceHost : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directories.
    state_dir_ = fs::temp_directory_path() / ("tw-service-host-" + std::to_string(::getpid()));
    fs::create_directories(state_dir_ / "state");
  }
  void TearDown() override { fs::remove_all(state_dir_); }

  // The options point at members of the fixture, so the role's thread has to be joined before the
  // fixture goes away.
  win::ServiceOptions options() {
    win::ServiceOptions o;
    o.dispatcher = &manager_;
    o.pipes = &pipes_;
    o.pipe_path = kPipe;
    o.recovery = {state_dir_ / "state", state_dir_, std::make_shared<platform::FakeRouteTable>()};
#ifndef _WIN32
    o.owner_uid = [] { return own_uid(); };
#endif
    // Hands out the fixture's own starter whatever runtime is passed in, so the knobs and the
    // recorder a test uses belong to the starter the service works with.
    o.make_starter = [starter = starter_](tw::async::RuntimeHandle) { return starter; };
    return o;
  }

  // Runs the role on a thread of its own, as the process's main thread would.
  void start() {
    // `options()` is evaluated here on the calling thread, before the new thread starts; the
    // closure owns the result and moves it into `run`.
    role_ = std::thread([this, o = options()]() mutable { result_ = win::run(std::move(o)); });
  }
  tw::Status finish() {
    // The check lets `finish` be called with no thread running, in which case it returns the
    // stored result.
    if (role_.joinable()) role_.join();
    return result_;
  }

  tw::testing::LogLines& log_ = tw::testing::LogLines::install();
  fs::path state_dir_;
  platform::FakeServiceDispatcher manager_;
#ifdef _WIN32
  platform::Pipes& pipes_ = platform::system_pipes();
#else
  platform::FakePipes pipes_;
#endif
  std::shared_ptr<FakeStarter> starter_ = std::make_shared<FakeStarter>();
  std::thread role_;
  tw::Status result_;
};

// Polls up to 200 times with 20 ms between, so it gives up after about 4 seconds and returns false
// rather than hanging the test.
bool wait_for_line(tw::testing::LogLines& log, const std::string& line) {
  for (int i = 0; i < 200; ++i) {
    if (log.has(line)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The client end is opened by the test process itself, so this is the pid the service is expected
// to log for its client.
std::uint32_t own_pid() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

// Pipes whose servers fail their first accepts with the given errors, then accept as the
// servers of `inner` do.
class ScriptedPipes final : public platform::Pipes {
 public:
  ScriptedPipes(platform::Pipes& inner, std::vector<tw::Error> failures)
      : inner_(inner), failures_(std::move(failures)) {}

  tw::Result<std::unique_ptr<platform::PipeServer>> serve(asio::any_io_executor executor,
                                                          const fs::path& path) override {
    auto server = inner_.serve(std::move(executor), path);
    if (!server) return tw::fail(std::move(server).error());
    // The scripted failures move into the first server made. A second `serve` on the same object
    // would get a server with an empty script.
    return std::make_unique<Server>(std::move(*server), std::move(failures_));
  }
  // Clients go straight to the inner pipes, so they reach the inner server that the scripted one
  // wraps.
  tw::Result<platform::PipeEnd> open(asio::any_io_executor executor, const fs::path& path) override {
    return inner_.open(std::move(executor), path);
  }

 private:
  class Server final : public platform::PipeServer {
   public:
    Server(std::unique_ptr<platform::PipeServer> inner, std::vector<tw::Error> failures)
        : inner_(std::move(inner)), failures_(std::move(failures)) {}
    asio::awaitable<tw::Result<platform::PipeEnd>> accept() override {
      // A scripted failure returns before the inner server is asked, so it uses up no client. With
      // one failure in the list, the first accept fails and the second waits for a real
      // connection.
      if (next_ < failures_.size()) co_return tw::fail(failures_[next_++]);
      auto op = inner_->accept();
      auto end = co_await std::move(op);
      co_return end;
    }

   private:
    std::unique_ptr<platform::PipeServer> inner_;
    std::vector<tw::Error> failures_;
    std::size_t next_ = 0;
  };

  platform::Pipes& inner_;
  std::vector<tw::Error> failures_;
};

TEST_F(ServiceHost, AStopWithoutClientsReportsPendingThenStopped) {
  start();
  // Sending the stop after this line makes the test cover a service that is already serving, not
  // one still starting.
  ASSERT_TRUE(wait_for_line(log_, "INFO service listening on " + kPipe));
  EXPECT_EQ(manager_.registered_name(), "Tarnwell");
  EXPECT_EQ(manager_.control(platform::kControlStop), 0u);
  ASSERT_TRUE(finish());
  EXPECT_EQ(manager_.reports(), (std::vector<ServiceStatus>{kRunning, kStopPending, kStopped}));
  EXPECT_TRUE(log_.has("INFO service stopped"));
  // The foreground line belongs to a start without a service manager, so its absence shows that
  // the dispatcher path was taken.
  EXPECT_FALSE(log_.has("INFO not started by the service manager; serving in the foreground (Ctrl+C stops)"));
}

TEST_F(ServiceHost, TheControlHandlerAnswersEachControl) {
  struct Case {
    std::uint32_t control;
    std::uint32_t answer;
    bool stops;
  };
  // Three controls ask for a stop. Interrogate is answered with 0 but changes nothing, and any
  // control the handler does not know, even a nonsense value, gets 120 and must not stop the
  // service.
  const Case cases[] = {
      {platform::kControlStop, 0, true},      {platform::kControlShutdown, 0, true},
      {platform::kControlPreshutdown, 0, true}, {platform::kControlInterrogate, 0, false},
      {2 /* pause */, 120, false},            {3 /* continue */, 120, false},
      {6 /* parameter change */, 120, false}, {13 /* power event */, 120, false},
      {0xdeadbeef, 120, false},
  };
  for (const auto& c : cases) {
    // A new watch for each control, since one that had been set to true by an earlier case would
    // hide a missing or unwanted stop.
    auto stop = tw::async::Watch<bool>::make(false);
    EXPECT_EQ(win::control_handler(c.control, 0, nullptr, stop), c.answer) << c.control;
    EXPECT_EQ(stop.borrow(), c.stops) << c.control;
  }
}

TEST_F(ServiceHost, ARefusedRegistrationReportsNothing) {
  manager_.fail_registration(5);
  start();
  ASSERT_TRUE(finish());  // the dispatcher call itself succeeded
  // A status is reported through the handle that registration returns, so without it there is
  // nothing to report with and the log is the one place where the error shows.
  EXPECT_TRUE(manager_.reports().empty());
  EXPECT_TRUE(log_.has(
      "ERROR service failed: register control handler: IO error in winapi call: Access is denied. (os error 5)"));
  EXPECT_FALSE(log_.has("INFO service listening on " + kPipe));
}

TEST_F(ServiceHost, AFailedRunningReportEndsTheServiceWithoutServing) {
  manager_.fail_report(platform::kServiceRunning, 6);
  start();
  ASSERT_TRUE(finish());
  // The refused running report is not recorded, and no stopped report is tried after it, so the
  // list stays empty.
  EXPECT_TRUE(manager_.reports().empty());
  EXPECT_TRUE(log_.has("ERROR service failed: IO error in winapi call: The handle is invalid. (os error 6)"));
  EXPECT_FALSE(log_.has("INFO service listening on " + kPipe));
}

// Wine does not keep a pipe name to its first server; a real Windows refuses the second.
#ifndef _WIN32
TEST_F(ServiceHost, ATakenPipeNameStopsTheServiceWithExitCodeOne) {
  tw::async::Runtime other({.workers = 1});
  // Holds the name until the end of the test, so the service's own attempt to create the pipe
  // meets a live server.
  auto squatter = pipes_.serve(other.handle().executor(), kPipe);
  ASSERT_TRUE(squatter);
  start();
  // `finish` succeeds although the service failed: the role's result covers the dispatcher call,
  // while the service's own error goes to the log and the exit code.
  ASSERT_TRUE(finish());
  // Running is reported before the pipe is created, which is why it appears here even though the
  // service never listened.
  EXPECT_EQ(manager_.reports(), (std::vector<ServiceStatus>{kRunning, kStoppedWithError}));
  const std::string reason = "Address already in use (os error 98)";
  const std::string error = "create " + kPipe + " (another instance running, or the name is squatted?): " + reason;
  EXPECT_TRUE(log_.has("ERROR service stopped with error: " + error));
  EXPECT_TRUE(log_.has("ERROR service failed: " + error));
  EXPECT_FALSE(log_.has("INFO service stopped"));
}
#endif

// A failed wait for a client is logged and the next client is served; when no instance
// could be made for the next client, the service ends with that error (and the manager's
// failure actions start it again).
TEST_F(ServiceHost, AFailedWaitGoesOnButNoNextPipeInstanceEndsTheService) {
  struct Case {
    const char* name;
    tw::Error failure;
    bool goes_on;
  };
  // `instance_lost` marks the error as one after which no further client can be accepted. The
  // plain error in the first case lacks that mark, so the loop carries on.
  const Case cases[] = {
      {"failed wait", tw::Error("the pipe is being closed"), true},
      {"no next instance",
       platform::instance_lost(tw::Error("all pipe instances are busy")).context("create next pipe instance"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rounds log the same listening line, so the first round's lines must be gone before the
    // second waits for it.
    log_.take(false);
    // The manager keeps its reports over both rounds. The first round adds three, so the second
    // starts with `earlier` at 3 and compares just the two that follow.
    const std::size_t earlier = manager_.reports().size();
    auto reports = [&] {
      auto all = manager_.reports();
      return std::vector<ServiceStatus>(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
    };
    ScriptedPipes scripted(pipes_, {c.failure});
    auto o = options();
    o.pipes = &scripted;
    // `start()` would build its own options with the plain pipes, so the thread is started by hand
    // with the scripted ones. `scripted` must outlive that thread, which `finish` joins in either
    // branch.
    role_ = std::thread([this, o = std::move(o)]() mutable { result_ = win::run(std::move(o)); });
    ASSERT_TRUE(wait_for_line(log_, "INFO service listening on " + kPipe));
    const std::string ended = "ERROR service stopped with error: create next pipe instance: all pipe instances are busy";
    if (c.goes_on) {
      EXPECT_TRUE(wait_for_line(log_, "WARN pipe accept: the pipe is being closed"));
      tw::async::Runtime client_rt({.workers = 1});
      auto end = pipes_.open(client_rt.handle().executor(), kPipe);
      ASSERT_TRUE(end);
      // Proves that accept was called again after the failure, because the scripted server passes
      // a client on only once its list is used up.
      EXPECT_TRUE(wait_for_line(log_, "INFO client connected (pid " + std::to_string(own_pid()) + ")"));
      EXPECT_EQ(manager_.control(platform::kControlStop), 0u);
      ASSERT_TRUE(finish());
      EXPECT_EQ(reports(), (std::vector<ServiceStatus>{kRunning, kStopPending, kStopped}));
    } else {
      const bool failed = wait_for_line(log_, ended);
      if (!failed) manager_.control(platform::kControlStop);  // the loop would go on for ever
      ASSERT_TRUE(finish());
      // Checked after the join, so the thread has ended by the time a missing line is reported.
      EXPECT_TRUE(failed);
      EXPECT_EQ(reports(), (std::vector<ServiceStatus>{kRunning, kStoppedWithError}));
      EXPECT_FALSE(log_.has("INFO service stopped"));
      // The lost instance must be handled as the end of the service and not also be logged as an
      // ordinary failed wait.
      EXPECT_FALSE(log_.has("WARN pipe accept: create next pipe instance: all pipe instances are busy"));
    }
  }
}

TEST_F(ServiceHost, ADispatcherFailureOtherThanNoManagerIsTheRolesError) {
  manager_.fail_dispatcher(5);
  // Runs on the test's own thread, since the dispatcher call fails at once. Unlike an error inside
  // the service, this one comes back as the result of `run`.
  auto end = win::run(options());
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().report(), "start service dispatcher: IO error in winapi call: Access is denied. (os error 5)");
}

TEST_F(ServiceHost, AStopWhileAClientIsServedTakesItsTunnelDownFirst) {
  starter_->knobs()->teardown_takes = std::chrono::milliseconds(300);
  // Runs inside the teardown, where two reports are expected so far; a third would mean that
  // stopped was reported while the tunnel was still coming down.
  starter_->knobs()->on_teardown = [this] {
    EXPECT_FALSE(log_.has("INFO service stopped"));
    EXPECT_EQ(manager_.reports().size(), 2u);  // running, stop pending
  };
  start();
  ASSERT_TRUE(wait_for_line(log_, "INFO service listening on " + kPipe));

  tw::async::Runtime client_rt({.workers = 1});
  auto end = pipes_.open(client_rt.handle().executor(), kPipe);
  ASSERT_TRUE(end);
  // The pipe's client end is read a byte at a time, never waiting past the limit.
  auto read_byte = [&end](char& c) -> int {
#ifdef _WIN32
    // Peeking first keeps the read from blocking. The result follows the `recv` of the other
    // branch: 1 for a byte, 0 for an ended pipe, negative when nothing is there yet.
    DWORD available = 0;
    if (!::PeekNamedPipe(end->socket.native_handle(), nullptr, 0, nullptr, &available, nullptr)) return 0;
    if (available == 0) return -1;
    asio::error_code ec;
    const std::size_t n = end->socket.read_some(asio::buffer(&c, 1), ec);
    return ec ? 0 : static_cast<int>(n);
#else
    return static_cast<int>(::recv(end->socket.native_handle(), &c, 1, MSG_DONTWAIT));
#endif
  };
  // Returns the line without its newline. When the pipe ends or the limit passes, it returns what
  // was read so far, so callers must check the content and not just that something came back.
  auto read_line = [&read_byte](std::chrono::milliseconds limit) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + limit;
    char c = 0;
    while (std::chrono::steady_clock::now() < until) {
      const int n = read_byte(c);
      if (n == 1) {
        if (c == '\n') return line;
        line += c;
      } else if (n == 0) {
        return line;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return line;
  };
  EXPECT_NE(read_line(5s).find(R"({"evt":"hello","token":"","version":1,)"), std::string::npos);
  const std::string start = start_line(good_params()) + "\n";
  asio::error_code written;
  asio::write(end->socket, asio::buffer(start), written);
  ASSERT_FALSE(written) << written.message();
  std::string line;
  // Other state lines, such as probing, may come before connected, so up to five are read and the
  // last one is kept for the check.
  for (int i = 0; i < 5 && line.find("connected") == std::string::npos; ++i) line = read_line(5s);
  ASSERT_NE(line.find(R"("state":"connected")"), std::string::npos) << line;

  EXPECT_EQ(manager_.control(platform::kControlStop), 0u);
  ASSERT_TRUE(finish());
  // Exactly one teardown: the stop must neither skip the client's session nor take it down twice.
  EXPECT_EQ(starter_->recorder()->count("teardown 203.0.113.7"), 1u);
  EXPECT_EQ(manager_.reports(), (std::vector<ServiceStatus>{kRunning, kStopPending, kStopped}));
  EXPECT_TRUE(log_.has("INFO service stopped"));
}

}  // namespace
}  // namespace helper_test
