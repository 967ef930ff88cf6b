// The link set-up with a scripted service, a scripted elevation prompt and a helper that
// connects back over real loopback TCP: the decision between service, installer and
// helper, the helper's acceptance, and the token file's life.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <regex>
#include <thread>

#include "tw/testing/temp_dir.h"
#include "helper/transport/loopback.h"
#include "link_support.h"
#include "platform/fake_elevated_launch.h"
#include "vpn/accept_helper.h"
#include "vpn/helper_token.h"

namespace {

using namespace link_testing;
namespace fs = std::filesystem;

struct TempDir : tw::testing::TempDir {
  TempDir() : tw::testing::TempDir("tw-link") {}
};

// ---- accept_helper against real loopback peers ----

struct AcceptFixture {
  // Each member leans on those above it: the acceptor runs on the runtime's executor, `ipc` names
  // the port it was bound to, and `child` shares `child_state`, through which a test can end the
  // child from another thread.
  tw::async::Runtime rt{{.workers = 2}};
  asio::ip::tcp::acceptor listener = *tarnwell::helper::transport::listen_loopback(rt.executor());
  std::string ipc = "tcp:127.0.0.1:" + std::to_string(listener.local_endpoint().port());
  std::shared_ptr<platform::FakeChild::State> child_state = std::make_shared<platform::FakeChild::State>();
  platform::FakeChild child{child_state};

  // Blocks the calling thread until the wait has an outcome, so peers have to act on threads of
  // their own. An exit, a timeout or a wrong protocol comes back as a value with its kind; only an
  // error of the call itself fails here.
  tv::HelperWait wait(std::string token, tv::HelperWaitOptions options) {
    auto waited = rt.block_on([&]() { return tv::accept_helper(listener, token, child, options); });
    EXPECT_TRUE(waited) << waited.error().report();
    return std::move(*waited);
  }
};

// Short limits for the tests: a silent peer costs 200 ms, while 5 s in total leaves room for
// several peers in turn.
tv::HelperWaitOptions quick() {
  tv::HelperWaitOptions o;
  o.total = 5s;
  o.first_line = 200ms;
  o.poll = 20ms;
  return o;
}

TEST(AcceptHelper, RefusesAWrongTokenThenAcceptsTheRightOne) {
  auto& log = vpn_testing::fresh_log();
  AcceptFixture f;
  const std::string token = tv::make_token();
  // Each refused peer waits for its connection to end before the next one connects. That fixes the
  // order and shows that a bad hello does not end the wait.
  std::thread peers([&] {
    vpn_testing::Peer wrong(connect_ipc(f.ipc));
    wrong.write(hello_line(1, "0.4.21", std::string(64, 'a')));
    EXPECT_TRUE(wrong.reads_end());
    vpn_testing::Peer garbage(connect_ipc(f.ipc));
    garbage.write("not a hello\n");
    EXPECT_TRUE(garbage.reads_end());
    vpn_testing::Peer shorter(connect_ipc(f.ipc));
    // The first 63 digits of the real token: a comparison that stopped at the shorter length would
    // let this peer in.
    shorter.write(hello_line(1, "0.4.21", token.substr(0, 63)));
    EXPECT_TRUE(shorter.reads_end());
    vpn_testing::Peer right(connect_ipc(f.ipc));
    // Hello and result go out in one write, so the reader may get both at once and has to keep
    // what follows the hello. The version is left empty because token and protocol decide.
    right.write(hello_line(1, "", token) + result_line(true, std::nullopt));
    EXPECT_EQ(right.read_line(2s), "ping-back");
  });
  auto waited = f.wait(token, quick());
  ASSERT_EQ(waited.kind, tv::HelperWait::Kind::Connected) << waited.text();
  EXPECT_EQ(waited.link->name, "helper");
  // The reader keeps what came after the hello; the write half reaches the helper.
  auto line = f.rt.block_on([&]() { return waited.link->reader.next_line(); });
  ASSERT_TRUE(line && *line && **line);
  EXPECT_EQ((**line)->text + "\n", result_line(true, std::nullopt));
  auto sent = f.rt.block_on([&]() { return waited.link->write.write_all("ping-back\n"); });
  EXPECT_TRUE(sent && *sent);
  // The peer thread must have read the reply before the link in `waited` goes away at the end of
  // the test.
  peers.join();
  EXPECT_EQ(log.take(false), std::vector<std::string>(3, "WARN rejected an IPC peer with a bad hello"));
}

TEST(AcceptHelper, DropsASilentPeerWithoutALogAndGoesOn) {
  auto& log = vpn_testing::fresh_log();
  AcceptFixture f;
  std::thread peers([&] {
    vpn_testing::Peer silent(connect_ipc(f.ipc));
    const auto begin = std::chrono::steady_clock::now();
    // The peer sends nothing, so `first_line` (200 ms) ends it. The clock starts only after the
    // connect, when that limit may already be running, hence the lower bound of 150 ms.
    EXPECT_TRUE(silent.reads_end(3s));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 150ms);
    vpn_testing::Peer right(connect_ipc(f.ipc));
    right.write(hello_line(1, "0.4.21", "tok"));
    // An accepted connection must stay open. The 300 ms watched here are longer than the
    // `first_line` limit, so that limit no longer applies to it.
    EXPECT_FALSE(right.reads_end(300ms));
  });
  auto waited = f.wait("tok", quick());
  // Joined while `waited` still holds the link; dropping the link earlier could end the connection
  // the peer is watching.
  peers.join();
  EXPECT_EQ(waited.kind, tv::HelperWait::Kind::Connected) << waited.text();
  EXPECT_EQ(log.take(false), std::vector<std::string>{});
}

// Silent connections to the port, made by another local user where the test may switch
// users, held open by a child process until the test lets it go.
class SilentCrowd {
 public:
  // The child reports through `ready` how many connections it made, then blocks on `release` with
  // its sockets open. If a pipe, the fork or the switch of user fails, `made_` stays 0 and the
  // caller's check on the count stops the test.
  SilentCrowd(const std::string& ipc, int count) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // The group is changed first, since a process that has given up user 0 may no longer change
      // it. Both come before the connects, so the sockets belong to the other user. `_exit` keeps
      // the parent's destructors and test framework from running in the child.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
      // The count travels as a single byte, which limits the crowd; 40 and 100 fit even where
      // `char` is signed.
      char made = 0;
      for (int i = 0; i < count; ++i) {
        if (connect_ipc(ipc) >= 0) ++made;
      }
      (void)!::write(ready[1], &made, 1);
      // No byte is ever sent: the read returns when the parent closes its end, and the connections
      // last until then.
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char made = 0;
    // If the child exits without writing, the read gives end of file, because the parent has
    // closed its own copy of the write end. Otherwise it would block for good.
    if (::read(ready[0], &made, 1) == 1) made_ = static_cast<unsigned char>(made);
    ::close(ready[0]);
  }
  // Closing comes before waiting: the child leaves only once its read sees end of file, so the
  // other order would hang.
  ~SilentCrowd() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  int made() const { return made_; }

 private:
  // The negative defaults tell the destructor that there is nothing to close or wait for when the
  // constructor gave up early.
  pid_t pid_ = -1;
  int release_ = -1;
  int made_ = 0;
};

TEST(AcceptHelper, SilentPeersOfAnyUserDoNotHoldUpTheHelper) {
  // 40 is what blocked a connect when candidates were read one after the other; the larger
  // crowd passes the number of candidates read at once.
  for (const int count : {40, 100}) {
    SCOPED_TRACE(count);
    auto& log = vpn_testing::fresh_log();
    AcceptFixture f;
    // The whole crowd is connected before the wait begins, so the helper is last in line.
    SilentCrowd crowd(f.ipc, count);
    ASSERT_EQ(crowd.made(), count);
    std::thread helper([&] {
      // Let the loop take the crowd in first.
      std::this_thread::sleep_for(200ms);
      vpn_testing::Peer right(connect_ipc(f.ipc));
      right.write(hello_line(1, "0.4.21", "tok"));
      EXPECT_FALSE(right.reads_end(300ms));
    });
    auto options = quick();
    // No silent peer can run into a 2 s limit within the 1500 ms allowed below, so the helper must
    // get in while the crowd is still being held. Read one after the other, 40 peers would take 80
    // s, far past the total of 10 s.
    options.first_line = 2s;
    options.total = 10s;
    const auto begin = std::chrono::steady_clock::now();
    auto waited = f.wait("tok", options);
    const auto took = std::chrono::steady_clock::now() - begin;
    helper.join();
    EXPECT_EQ(waited.kind, tv::HelperWait::Kind::Connected) << waited.text();
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(log.take(false), std::vector<std::string>{});
  }
}

TEST(AcceptHelper, TheHelpersEndOrTheLimitEndsTheWait) {
  struct Case {
    const char* name;
    // None means that the child ended but its status could not be read, which the text shows as
    // unknown.
    std::optional<std::int32_t> code;  // the child's end, if any
    const char* text;
  };
  const Case cases[] = {
      {"exit 1", 1, "tunnel helper exited early (status 1)"},
      {"high code", INT_MIN, "tunnel helper exited early (status -2147483648)"},
      // A code nobody could read is not taken for 0.
      {"unknown", std::nullopt, "tunnel helper exited early (status unknown)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AcceptFixture f;
    // The child ends after 100 ms with no peer in sight. An answer within 1 s shows that the wait
    // watches the child and does not sit out its 5 s total.
    std::thread ender([&] {
      std::this_thread::sleep_for(100ms);
      platform::end_child(*f.child_state, c.code);
    });
    const auto begin = std::chrono::steady_clock::now();
    auto waited = f.wait("tok", quick());
    ender.join();
    EXPECT_EQ(waited.kind, tv::HelperWait::Kind::Exited);
    EXPECT_EQ(waited.text(), c.text);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  }
  // Nobody connects and the child keeps running, so only the total limit can end this wait.
  AcceptFixture f;
  auto options = quick();
  options.total = 300ms;
  const auto begin = std::chrono::steady_clock::now();
  auto waited = f.wait("tok", options);
  EXPECT_EQ(waited.kind, tv::HelperWait::Kind::TimedOut);
  EXPECT_EQ(waited.text(), "timed out waiting for the tunnel helper");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
}

// A peer with the right token is the helper itself, so a protocol mismatch is final: the wait ends
// with an error, where a wrong token would only be refused and the wait go on.
TEST(AcceptHelper, ARightTokenWithAnotherProtocolEndsTheWait) {
  AcceptFixture f;
  std::thread peer([&] {
    vpn_testing::Peer p(connect_ipc(f.ipc));
    p.write(hello_line(2, "0.4.21", "tok"));
    // The mismatched helper loses its connection too.
    EXPECT_TRUE(p.reads_end());
  });
  auto waited = f.wait("tok", quick());
  peer.join();
  EXPECT_EQ(waited.kind, tv::HelperWait::Kind::Error);
  EXPECT_EQ(waited.text(), "helper protocol 2 ≠ 1");
}

// ---- the token ----

TEST(HelperToken, Is64LowerCaseHexDigitsAndFresh) {
  const std::string a = tv::make_token(), b = tv::make_token();
  // `regex_match` covers the whole string, so the length of 64 is checked along with the digits.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(tv::tokens_equal(a, a));
  EXPECT_FALSE(tv::tokens_equal(a, b));
  EXPECT_FALSE(tv::tokens_equal(a, a.substr(0, 63)));
}

TEST(HelperToken, FileIsCreatedAfreshForTheUserAloneAndRemovedByItsGuard) {
  TempDir tmp;
  // Neither folder exists yet; writing the token file has to create both.
  const fs::path dir = tmp.path() / "data" / "tarnwell";
  const fs::path path = tv::token_file_path(dir, 321);
  EXPECT_EQ(path.filename(), "helper-321.token");
  {
    // `file` is the guard: the token file lasts as long as this variable, which is why each write
    // sits in a block of its own. The check after the block sees the removal.
    auto file = tv::write_token_file(path, "abc");
    ASSERT_TRUE(file) << file.error().report();
    EXPECT_EQ(read_file(path), "abc");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(fs::exists(path));

  // A folder that others may write is narrowed to the user before the file goes in.
  fs::permissions(dir, fs::perms::all);
  {
    auto file = tv::write_token_file(path, "abc");
    ASSERT_TRUE(file) << file.error().report();
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  // A link placed under the name is removed, never written through.
  const fs::path target = tmp.path() / "target";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, path);
  {
    auto file = tv::write_token_file(path, "fresh");
    ASSERT_TRUE(file) << file.error().report();
    // `is_symlink` looks at the name itself without following it, so this shows that a real file
    // has taken the link's place.
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read_file(path), "fresh");
  }
  // Read after the guard has run, so neither the write nor the removal has reached through the
  // link.
  EXPECT_EQ(read_file(target), "keep");
}

TEST(HelperToken, AnUnusableFolderGivesTheWriteText) {
  TempDir tmp;
  // A plain file where a folder is needed makes creation fail even for root, whom permission bits
  // would not stop.
  const fs::path blocker = tmp.path() / "file";
  { std::ofstream(blocker) << "x"; }
  const fs::path path = blocker / "tarnwell" / "helper-1.token";
  auto file = tv::write_token_file(path, "abc");
  ASSERT_FALSE(file);
  // Only the start is compared, since the rest of the text comes from the system.
  EXPECT_TRUE(file.error().report().starts_with("write " + path.string() + ": ")) << file.error().report();
}

// ---- the decision between service, installer and helper ----

struct SetUpFixture {
  // `options()` hands out references to the pipes, the launcher and the fixture itself, so each
  // test declares the fixture before its `HelperVpn` and thereby keeps it alive longer.
  tw::async::Runtime rt{{.workers = 2}};
  platform::FakePipes pipes;
  platform::FakeElevatedLauncher launcher;
  TempDir tmp;
  bool allowed = true;
  std::optional<bool> installable = true;  // none: the build's own setting

  tv::LinkSetUpOptions options() {
    tv::LinkSetUpOptions o;
    o.handshake = fake_handshake(pipes);
    o.handshake.first_line_limit = 300ms;
    o.service_allowed = [this] { return allowed; };
    // `installable` is copied when the options are made, so it must be set before `options()` is
    // called, whereas `allowed` is read each time the set-up asks.
    if (installable) o.service_installable = [v = *installable] { return v; };
    o.install_args = [] { return std::vector<std::string>{"--install-service", "--owner-uid", "1000"}; };
    o.install_pause = 5ms;
    o.helper_wait = quick();
    o.launcher = &launcher;
    // A fixed process number makes the token file name predictable (`helper-777.token`) and can be
    // recognised in the helper's arguments.
    o.own_pid = 777;
    return o;
  }
  // Uses the same folder that the tests give to `HelperVpn`; were the two to differ, the checks
  // that the file is gone would pass without meaning anything.
  fs::path token_path() const { return tv::token_file_path(tmp.path() / "tarnwell", 777); }
  tv::PrepareResult ready(tv::HelperVpn& vpn) { return vpn_testing::ready(rt, vpn); }
  // Counts attempts, failed ones included, so it also tells how often a missing service was looked
  // for.
  std::size_t opens() const { return pipes.open_attempts(kSocket).size(); }
  // Reduces each launch to its first argument, which tells the installer from the helper, in the
  // order of the prompts.
  std::vector<std::string> launched() const {
    std::vector<std::string> out;
    for (const auto& l : launcher.launches()) {
      auto args = platform::split_command_line(l.parameters);
      out.push_back(args.empty() ? "" : args[0]);
    }
    return out;
  }
};

TEST(LinkSetUp, AUsableServiceIsTakenWithoutAnyPrompt) {
  auto& log = vpn_testing::fresh_log();
  SetUpFixture f;
  // The service reports another version than the other tests use but the same protocol, and is
  // taken.
  ScriptedService service(f.rt, f.pipes, hello_line(1, "0.5.0"));
  tv::HelperVpn vpn(f.rt, f.tmp.path() / "tarnwell", tv::link_set_up(f.options()));
  EXPECT_TRUE(f.ready(vpn));
  EXPECT_TRUE(f.launched().empty());
  EXPECT_EQ(log.take(false), std::vector<std::string>{"INFO tunnel service connected"});
  // A live link answers at once: no pipe is opened again.
  EXPECT_TRUE(f.ready(vpn));
  EXPECT_EQ(f.opens(), 1u);
}

TEST(LinkSetUp, ABusyServiceFailsWithItsTextAndNothingElse) {
  SetUpFixture f;
  // The service answers with a refusal in place of a hello. That is a final answer: falling back
  // to the installer or the helper would get round the window that holds the tunnel.
  ScriptedService service(f.rt, f.pipes, result_line(false, "another window is connected"));
  tv::HelperVpn vpn(f.rt, f.tmp.path() / "tarnwell", tv::link_set_up(f.options()));
  EXPECT_EQ(f.ready(vpn), std::unexpected(tv::PrepareError::failed("another window is connected")));
  EXPECT_TRUE(f.launched().empty());
}

TEST(LinkSetUp, DecliningTheInstallerIsDeniedAndStartsNothingElse) {
  auto& log = vpn_testing::fresh_log();
  SetUpFixture f;
  // The service is there but speaks protocol 2, which leads to the installer just as a missing
  // service does.
  ScriptedService service(f.rt, f.pipes, hello_line(2, "0.4.21"));
  f.launcher.decline_next();
  tv::HelperVpn vpn(f.rt, f.tmp.path() / "tarnwell", tv::link_set_up(f.options()));
  EXPECT_EQ(f.ready(vpn), std::unexpected(tv::PrepareError::denied()));
  EXPECT_EQ(f.launched(), std::vector<std::string>{"--install-service"});
  EXPECT_EQ(f.launcher.launches()[0].parameters, "--install-service --owner-uid 1000");
  // After a refusal at the prompt the service is not tried again.
  EXPECT_EQ(f.opens(), 1u);
  EXPECT_EQ(log.take(false), (std::vector<std::string>{
                                 "WARN installed service speaks protocol 2, app 1: it needs an upgrade",
                                 "INFO installing / upgrading the tunnel service"}));
}

TEST(LinkSetUp, AFailedInstallerGoesToTheHelper) {
  auto& log = vpn_testing::fresh_log();
  SetUpFixture f;
  // Scripted outcomes are used up in launch order: the first goes to the installer, the second to
  // the helper. No service is scripted, so the pipe leads nowhere.
  f.launcher.start_next(platform::ChildExit{1});  // the installer exits with 1
  f.launcher.decline_next();                      // the helper's prompt
  tv::HelperVpn vpn(f.rt, f.tmp.path() / "tarnwell", tv::link_set_up(f.options()));
  EXPECT_EQ(f.ready(vpn), std::unexpected(tv::PrepareError::denied()));
  EXPECT_EQ(f.launched(), (std::vector<std::string>{"--install-service", "--helper"}));
  EXPECT_EQ(log.take(false), (std::vector<std::string>{
                                 "INFO installing / upgrading the tunnel service",
                                 "WARN could not install the tunnel service (exited with status 1); using a "
                                 "per-connection helper"}));
  // The token file is written before the helper's prompt and must be gone once the user declines
  // it.
  EXPECT_FALSE(fs::exists(f.token_path()));
}

// A build that cannot install the service (a Windows build without the wintun digest)
// shows one prompt, the helper's, never the installer's first.
TEST(LinkSetUp, ABuildThatCannotInstallTheServiceAsksForTheHelperOnly) {
  struct Case {
    const char* name;
    std::optional<bool> installable;
    std::vector<std::string> launched;
  };
  const Case cases[] = {
      {"cannot install", false, {"--helper"}},
      {"can install", true, {"--install-service", "--helper"}},
#if defined(_WIN32)
      // This tree is built without TW_WINTUN_SHA256.
      {"the build's own setting", std::nullopt, {"--helper"}},
#else
      {"the build's own setting", std::nullopt, {"--install-service", "--helper"}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpFixture f;
    f.installable = c.installable;
    // Two expected launches mean that the installer comes first and needs an outcome of its own;
    // without it the decline would hit the installer and the helper would never be asked for.
    if (c.launched.size() == 2) f.launcher.start_next(platform::ChildExit{1});  // the installer fails
    f.launcher.decline_next();                                                  // the helper's prompt
    tv::HelperVpn vpn(f.rt, f.tmp.path() / "tarnwell", tv::link_set_up(f.options()));
    EXPECT_EQ(f.ready(vpn), std::unexpected(tv::PrepareError::denied()));
    EXPECT_EQ(f.launched(), c.launched);
  }
}

TEST(LinkSetUp, AfterAnInstallTheServiceIsTriedSixteenTimes) {
  SetUpFixture f;
  f.launcher.start_next(platform::ChildExit{0});   // the installer succeeds
  auto helper = f.launcher.start_next();           // the helper, ended below
  // The helper is ended before the set-up even starts it, so the wait for it returns at once and
  // not after its 5 s limit.
  platform::end_child(*helper, 1);
  tv::HelperVpn vpn(f.rt, f.tmp.path() / "tarnwell", tv::link_set_up(f.options()));
  auto answer = f.ready(vpn);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), tv::PrepareError::failed("tunnel helper exited early (status 1)")) << tv::debug_text(answer.error());
  // One try before the installer's prompt and sixteen after it make 17.
  EXPECT_EQ(f.opens(), 1u + 16u);
  EXPECT_EQ(f.launched(), (std::vector<std::string>{"--install-service", "--helper"}));
  EXPECT_FALSE(fs::exists(f.token_path()));
}

TEST(LinkSetUp, AServiceThatComesUpAfterTheInstallIsUsed) {
  SetUpFixture f;
  f.launcher.start_next(platform::ChildExit{0});
  std::optional<ScriptedService> service;
  std::atomic<bool> stop{false};
  // The service appears once the set-up has tried it three times after the install.
  std::thread starter([&] {
    while (!stop && f.opens() < 4) std::this_thread::sleep_for(1ms);
    if (!stop) service.emplace(f.rt, f.pipes, hello_line(1, "0.4.21"));
  });
  auto options = f.options();
  // A pause of 50 ms spreads the sixteen tries over roughly 750 ms, which gives the starter thread
  // time to bring the service up before they run out.
  options.install_pause = 50ms;
  tv::HelperVpn vpn(f.rt, f.tmp.path() / "tarnwell", tv::link_set_up(options));
  auto answer = f.ready(vpn);
  // Set before the join, or the join could wait forever on a count that no longer grows.
  stop = true;
  starter.join();
  EXPECT_TRUE(answer) << tv::debug_text(answer.error());
  EXPECT_EQ(f.launched(), std::vector<std::string>{"--install-service"});
}

TEST(LinkSetUp, WithoutTheServiceAllowedTheHelperIsStartedAndAccepted) {
  auto& log = vpn_testing::fresh_log();
  SetUpFixture f;
  f.allowed = false;
  auto helper = f.launcher.start_next();
  std::string token_seen;
  // Held outside the thread so that the connection outlives it; closing it there would end the
  // link while the test is still checking it.
  std::unique_ptr<vpn_testing::Peer> right;
  std::thread fake_helper([&] {
    // The port and the token file are known only from the launch parameters, so the fake helper
    // has to wait for the launch.
    ASSERT_TRUE(vpn_testing::eventually([&] { return !f.launcher.launches().empty(); }));
    const std::string parameters = f.launcher.launches()[0].parameters;
    const fs::path token_file = arg_after(parameters, "--token-file");
    EXPECT_EQ(token_file, f.token_path());
    EXPECT_EQ(arg_after(parameters, "--parent-pid"), "777");
    // Read before the right hello is sent, because the file is removed once the set-up is done.
    token_seen = read_file(token_file);
    const std::string ipc = arg_after(parameters, "--ipc");
    vpn_testing::Peer wrong(connect_ipc(ipc));
    wrong.write(hello_line(1, "0.4.21", std::string(64, '0')));
    EXPECT_TRUE(wrong.reads_end());
    right = std::make_unique<vpn_testing::Peer>(connect_ipc(ipc));
    right->write(hello_line(1, "0.4.21", token_seen));
    // The controller's writer starts with a heartbeat on the new link.
    auto first = right->read_line();
    EXPECT_EQ(first, R"({"cmd":"heartbeat"})");
  });
  tv::HelperVpn vpn(f.rt, f.tmp.path() / "tarnwell", tv::link_set_up(f.options()));
  auto answer = f.ready(vpn);
  fake_helper.join();
  EXPECT_TRUE(answer) << tv::debug_text(answer.error());
  EXPECT_TRUE(std::regex_match(token_seen, std::regex("[0-9a-f]{64}"))) << token_seen;
  // The running service is still looked for once; `service_allowed` being false only rules out
  // installing it.
  EXPECT_EQ(f.opens(), 1u);
  EXPECT_EQ(f.launched(), std::vector<std::string>{"--helper"});
  auto args = platform::split_command_line(f.launcher.launches()[0].parameters);
  // `--helper` and three options with a value each (`--ipc`, `--token-file`, `--parent-pid`) make
  // seven.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[1], "--ipc");
  EXPECT_TRUE(std::regex_match(args[2], std::regex(R"(tcp:127\.0\.0\.1:\d+)"))) << args[2];
  // The file is gone although the link is live: it is needed only until the helper has been
  // accepted.
  EXPECT_FALSE(fs::exists(f.token_path()));
  EXPECT_EQ(log.take(false), (std::vector<std::string>{"WARN rejected an IPC peer with a bad hello",
                                                       "INFO tunnel helper connected"}));
}

TEST(LinkSetUp, TheTokenFileIsGoneAfterEveryEndOfTheHelperPath) {
  struct Case {
    const char* name;
    // Sets up the one launch of the case; the answer next to it is what the caller must get, with
    // the launcher's error text passed on unchanged.
    std::function<void(platform::FakeElevatedLauncher&)> script;
    tv::PrepareError answer;
  };
  const Case cases[] = {
      {"declined", [](auto& l) { l.decline_next(); }, tv::PrepareError::denied()},
      {"launch failed", [](auto& l) { l.fail_next(tw::Error("ShellExecuteEx failed (5)")); },
       tv::PrepareError::failed("ShellExecuteEx failed (5)")},
      {"exited", [](auto& l) { l.start_next(platform::ChildExit{std::nullopt}); },
       tv::PrepareError::failed("tunnel helper exited early (status unknown)")},
      {"timed out", [](auto& l) { l.start_next(); }, tv::PrepareError::failed("timed out waiting for the tunnel helper")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpFixture f;
    f.allowed = false;
    c.script(f.launcher);
    auto options = f.options();
    // Only the timeout case uses this limit up: its child keeps running and nobody connects.
    options.helper_wait.total = 300ms;
    tv::HelperVpn vpn(f.rt, f.tmp.path() / "tarnwell", tv::link_set_up(options));
    EXPECT_EQ(f.ready(vpn), std::unexpected(c.answer));
    EXPECT_FALSE(fs::exists(f.token_path()));
    // Only the file is removed; its folder stays for the next attempt.
    EXPECT_TRUE(fs::is_directory(f.tmp.path() / "tarnwell"));
  }
}

TEST(LinkSetUp, AnUnwritableTokenFolderFailsWithTheWriteText) {
  SetUpFixture f;
  f.allowed = false;
  { std::ofstream(f.tmp.path() / "blocker") << "x"; }
  tv::HelperVpn vpn(f.rt, f.tmp.path() / "blocker" / "tarnwell", tv::link_set_up(f.options()));
  auto answer = f.ready(vpn);
  ASSERT_FALSE(answer);
  const std::string path = tv::token_file_path(f.tmp.path() / "blocker" / "tarnwell", 777).string();
  EXPECT_TRUE(answer.error().text.starts_with("write " + path + ": ")) << answer.error().text;
  // The token is written before the helper is launched, so this failure costs the user no prompt.
  EXPECT_TRUE(f.launched().empty());
}

}  // namespace
