// Runs the built executable as a user would and checks what it prints and returns.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the binary with `args` and a private data folder; gives up after 20 s.
Outcome run_binary(const std::vector<std::string>& args, const fs::path& data_home) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home.string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {TARNWELL_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, TARNWELL_BINARY, &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Outcome outcome;
  if (spawned != 0) return outcome;

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int open_pipes = 2;
  while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  if (open_pipes > 0) ::kill(pid, SIGKILL);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return outcome;
}

class Binary : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-bin-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(home_); }
  Outcome run(const std::vector<std::string>& args) { return run_binary(args, home_); }
  fs::path home_;
};

const char* const kHelp =
    "tarnwell [--screenshot OUT.png --screen "
    "home|servers|account|devices|payment|redeem|support|ticket|newticket|bypass|route|picker|login "
    "--width W --height H --lang en|ru --state connected --chrome windows|linux|macos --theme light|dark]\n";

TEST_F(Binary, VersionAndHelp) {
  for (const auto& args : {std::vector<std::string>{"--version"}, std::vector<std::string>{"--live", "--version"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "tarnwell 0.4.21\n");
  }
  for (const char* flag : {"--help", "-h"}) {
    const Outcome o = run({flag, "--not-read"});
    EXPECT_EQ(o.status, 0) << flag;
    EXPECT_EQ(o.out, kHelp) << flag;
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(Binary, UsageErrorsExitWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string error_line;
  };
  const Case cases[] = {
      {{"--helper", "--ipc", "127.0.0.1:1"}, "Error: --helper needs --ipc and --token-file\n"},
      {{"--helper", "--ipc", "127.0.0.1:1", "--token-file"}, "Error: --helper needs --ipc and --token-file\n"},
      {{"--selftest-connect"}, "Error: --selftest-connect <start-params.json>\n"},
      {{"--Helper"}, "Error: unknown argument --Helper\n"},
      {{"--width", "abc"}, "Error: invalid float literal\n"},
      {{"--screen", "home", "--width"}, "Error: --width needs a value\n"},
      {{"--bogus", "-h"}, "Error: unknown argument --bogus\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_NE(o.err.find(c.error_line), std::string::npos) << c.args[0] << ": " << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(Binary, UnknownValuesFallBackInsteadOfFailing) {
  const Outcome o = run({"--lang", "de", "--chrome", "Windows", "--theme", "DARK", "--state", "x", "--screen", "nowhere"});
  EXPECT_EQ(o.status, 1);
  // No usage error: the start goes as far as a machine without a display lets it.
  EXPECT_NE(o.err.find("\nError: no display: DISPLAY and WAYLAND_DISPLAY are unset\n"), std::string::npos) << o.err;
}

TEST_F(Binary, WithoutADisplayTheWindowFailsPlainly) {
  const Outcome o = run({});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error: no display: DISPLAY and WAYLAND_DISPLAY are unset\n"), std::string::npos) << o.err;
}

TEST_F(Binary, PrivilegedRolesLogUnderTheTestBuildsRoot) {
  // The test build's privileged folders lie in the build tree; the product's are fixed.
  const fs::path log = fs::path(TARNWELL_TEST_ROOT) / "var" / "log" / "tarnwell" / "helper.log";
  const fs::path token = home_ / "missing.token";
  const Outcome o = run({"--helper", "--ipc", "tcp:127.0.0.1:1", "--token-file", token.string()});
  EXPECT_EQ(o.status, 1);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("ERROR tarnwell: --helper failed: read token " + token.string() + ": "),
            std::string::npos)
      << log;
}

TEST_F(Binary, TheGuiLogIsTheUsersAlone) {
  run({});  // no display here: the start still opens its log
  const fs::path log = home_ / "Tarnwell" / "logs" / "tarnwell.log";
  ASSERT_TRUE(fs::exists(log));
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home_ / "Tarnwell").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
