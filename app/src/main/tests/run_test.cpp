/*
 * Drives `run` in-process with argument lists and checks the exit status, the captured stderr, the
 * log files and the values handed to the role bodies. A test replaces the bodies it needs with
 * lambdas that record into local variables, calls `run_args`, then reads `err_`, the message box
 * or the files below `root_`. Bodies, box and files live for the whole test, so a later run in the
 * same test sees what an earlier one left behind.
 */
#include <vector>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "main/run.h"
#include "tarnwell/gui/theme.h"

namespace fs = std::filesystem;
using namespace tarnwell::main;

namespace {

// Records each report instead of opening a window. Caption and text are joined with "|" so that
// one string comparison checks both.
class FakeBox final : public platform::MessageBox {
 public:
  void show_error(std::string_view caption, std::string_view text) override {
    shown.emplace_back(std::string(caption) + "|" + std::string(text));
  }
  std::vector<std::string> shown;
};

// GoogleTest builds a new fixture object for each test, so the bodies and the box start fresh, and
// `SetUp` gives each test its own directory.
class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the unique name over the six X characters, so it needs a writable buffer,
    // not a literal.
    std::string pattern = (fs::temp_directory_path() / "tw-run-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // Must be set before `run` is called: the tests expect the GUI's settings and logs under
    // `data/Tarnwell` in this directory. The privileged roles log to `log` beside it instead,
    // through `privileged_log_dir`.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    bodies_ = default_role_bodies();
    bodies_.privileged_log_dir = root_ / "log";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Takes the arguments without a program name. Each call overwrites `out_` and `err_`, so a test
  // has to check them before its next run.
  int run_args(std::initializer_list<const char*> items) {
    std::vector<std::string> args(items.begin(), items.end());
    // Capturing starts before `run` and ends after it; without this the output would go to the
    // test's own console and could not be compared.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run(args, bodies_, box_);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return status;
  }

  // A missing file reads as an empty string, so a test that expects an empty log also has to check
  // that the file exists.
  std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  RoleBodies bodies_;
  FakeBox box_;
  std::string out_, err_;
};

TEST_F(RunTest, HelperGetsItsValuesAndParentPid) {
  struct Case {
    const char* pid;
    std::uint32_t expected;
  };
  // A leading "+" is accepted. 4294967296 is 2^32, one more than a 32-bit value can hold, and it
  // becomes 0 just like a negative number or a word.
  for (const Case c : {Case{"+42", 42}, Case{"4294967296", 0}, Case{"-1", 0}, Case{"x", 0}, Case{"0", 0}}) {
    // Starts at 99, a value no case expects, so that a 0 can only have come from the body being
    // called.
    std::uint32_t seen = 99;
    std::string seen_ipc, seen_token;
    bodies_.helper = [&](const std::string& ipc, const std::string& token, std::uint32_t pid) {
      seen_ipc = ipc;
      seen_token = token;
      seen = pid;
      return tw::Status();
    };
    // The status stays 0 for the unusable pids too: a bad parent pid does not stop the helper from
    // starting.
    EXPECT_EQ(run_args({"--helper", "--ipc", "127.0.0.1:5000", "--token-file", "t.token", "--parent-pid", c.pid}), 0);
    EXPECT_EQ(seen, c.expected) << c.pid;
    EXPECT_EQ(seen_ipc, "127.0.0.1:5000");
    EXPECT_EQ(seen_token, "t.token");
  }
}

TEST_F(RunTest, HelperWithoutItsValuesFailsAfterOpeningItsLog) {
  bool ran = false;
  bodies_.helper = [&](const std::string&, const std::string&, std::uint32_t) {
    ran = true;
    return tw::Status();
  };
  // `--token-file` comes last and so has no value, which counts the same as a missing option. The
  // body must not run.
  EXPECT_EQ(run_args({"--helper", "--ipc", "x", "--token-file"}), 1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err_, "Error: --helper needs --ipc and --token-file\n");
  EXPECT_TRUE(fs::exists(root_ / "log" / "helper.log"));
  EXPECT_EQ(read(root_ / "log" / "helper.log"), "");  // usage errors are not logged as failures
}

TEST_F(RunTest, FailingRoleIsLoggedWithItsChainAndReported) {
  bodies_.cleanup = [] {
    // Each `context` wraps the error before it, so the last one added is the outermost: "replay
    // journal" around "delete route" around "access denied".
    return tw::Status(tw::fail(tw::Error("access denied").context("delete route 0.0.0.0/1").context("replay journal")));
  };
  EXPECT_EQ(run_args({"--cleanup"}), 1);
  // The log puts the whole chain on one line, outermost first. The report on stderr below shows
  // the same chain with its causes on separate lines.
  const std::string line = "ERROR tarnwell: --cleanup failed: replay journal: delete route 0.0.0.0/1: access denied\n";
  EXPECT_NE(read(root_ / "log" / "cleanup.log").find(line), std::string::npos);
  EXPECT_NE(err_.find(line), std::string::npos);  // the privileged roles echo their log
  EXPECT_NE(err_.find("Error: replay journal\n\nCaused by:\n    delete route 0.0.0.0/1\n    access denied\n"),
            std::string::npos)
      << err_;
}

TEST_F(RunTest, UninstallWritesTheInstallLogAndOwnerUidIsIgnored) {
  bodies_.uninstall_service = [] { return tw::Status(); };
  std::optional<std::uint32_t> owner;
  bodies_.service = [&](std::optional<std::uint32_t> uid) {
    owner = uid;
    return tw::Status();
  };
  // Uninstalling shares `install.log` with installing; there is no log of its own to look for.
  EXPECT_EQ(run_args({"--uninstall-service"}), 0);
  EXPECT_TRUE(fs::exists(root_ / "log" / "install.log"));
  // "abc" is no number, yet the service still starts and returns 0; it just receives no owner.
  EXPECT_EQ(run_args({"--service", "--owner-uid", "abc"}), 0);
  EXPECT_EQ(owner, std::nullopt);
}

TEST_F(RunTest, InstallPassesTheOwnerUidOnToBeRecorded) {
  // Collects the value of every run in order, so one comparison at the end covers a valid uid, a
  // missing one and a malformed one. The last two look the same to the body.
  std::vector<std::optional<std::uint32_t>> owners;
  bodies_.install_service = [&](std::optional<std::uint32_t> uid) {
    owners.push_back(uid);
    return tw::Status();
  };
  EXPECT_EQ(run_args({"--install-service", "--owner-uid", "1000"}), 0);
  EXPECT_EQ(run_args({"--install-service"}), 0);
  EXPECT_EQ(run_args({"--install-service", "--owner-uid", "x1"}), 0);
  EXPECT_EQ(owners, (std::vector<std::optional<std::uint32_t>>{1000u, std::nullopt, std::nullopt}));
  EXPECT_TRUE(fs::exists(root_ / "log" / "install.log"));
}

TEST_F(RunTest, SelftestNeedsItsFile) {
  // Without a file the run ends with the usage text and status 1. With one, the path reaches the
  // body as it was typed, still relative.
  EXPECT_EQ(run_args({"--selftest-connect"}), 1);
  EXPECT_EQ(err_, "Error: --selftest-connect <start-params.json>\n");
  fs::path seen;
  bodies_.selftest_connect = [&](const fs::path& p) {
    seen = p;
    return tw::Status();
  };
  EXPECT_EQ(run_args({"--selftest-connect", "params.json"}), 0);
  EXPECT_EQ(seen, "params.json");
}

TEST_F(RunTest, GuiStartsWithSavedOrDefaultSizeAndLogsItsStart) {
  GuiLaunch seen;
  bodies_.run_gui = [&](const GuiLaunch& launch) {
    seen = launch;
    return tw::Status();
  };
  // The data directory is still empty here, so no size has been saved and the default of 960 by
  // 600 applies.
  EXPECT_EQ(run_args({"--width", "500"}), 0);
  EXPECT_EQ(seen.window_width, 960.0f);  // --width matters only for screenshots
  EXPECT_EQ(seen.window_height, 600.0f);
  EXPECT_EQ(seen.options.screen, "home");
  const std::string log = read(root_ / "data" / "Tarnwell" / "logs" / "tarnwell.log");
  // "INFO" is followed by two spaces and "ERROR" elsewhere by one, so the text after the level
  // lines up.
  EXPECT_NE(log.find("INFO  tarnwell: Tarnwell 0.4.21 starting (linux)\n"), std::string::npos) << log;

  // Replaces the source of the saved size for the second run only; the first had to see the
  // default.
  bodies_.saved_window_size = [] { return std::optional(std::pair(1000.0f, 700.0f)); };
  EXPECT_EQ(run_args({}), 0);
  EXPECT_EQ(seen.window_width, 1000.0f);
}

TEST_F(RunTest, ScreenshotUsesItsSizeAndNoLog) {
  GuiLaunch seen;
  bodies_.run_gui = [&](const GuiLaunch& launch) {
    seen = launch;
    return tw::Status();
  };
  // Here the size comes from the arguments. A screenshot run also must not create the log
  // directory, which a normal GUI start does.
  EXPECT_EQ(run_args({"--screenshot", "o.png", "--width", "400", "--height", "800"}), 0);
  EXPECT_EQ(seen.window_width, 400.0f);
  EXPECT_EQ(seen.window_height, 800.0f);
  EXPECT_FALSE(fs::exists(root_ / "data" / "Tarnwell" / "logs"));
}

TEST_F(RunTest, WindowFailureShowsTheFatalReportOutsideScreenshots) {
  bodies_.run_gui = [](const GuiLaunch&) { return tw::fail("no display here"); };
  EXPECT_EQ(run_args({}), 1);
  // `ASSERT` ends the test here if no box was shown; the next line would otherwise index an empty
  // vector.
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0], "Tarnwell|Tarnwell 0.4.21 cannot open the window: no display here\n\nLog: " +
                               (root_ / "data" / "Tarnwell" / "logs" / "tarnwell.log").string());
  EXPECT_EQ(err_, "Error: no display here\n");

  // The box keeps reports from earlier runs, so it is emptied before checking that a failing
  // screenshot adds none. That run still returns 1.
  box_.shown.clear();
  EXPECT_EQ(run_args({"--screenshot", "o.png"}), 1);
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(RunTest, MistypedHelperStartsNeverRotateTheLastRealLog) {
  fs::create_directories(root_ / "log");
  { std::ofstream(root_ / "log" / "helper.log") << "the last real run\n"; }
  { std::ofstream(root_ / "log" / "helper.log.1") << "the run before\n"; }
  // Two starts are needed to see the full damage of a rotation: the first would move the last real
  // run to `helper.log.1`, and the second would push it out of there with an empty log.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run_args({"--helper", "--ipc", "x"}), 1);
    EXPECT_EQ(err_, "Error: --helper needs --ipc and --token-file\n");
  }
  EXPECT_EQ(read(root_ / "log" / "helper.log"), "the last real run\n");
  EXPECT_EQ(read(root_ / "log" / "helper.log.1"), "the run before\n");
}

TEST_F(RunTest, ACorrectHelperStartRotatesItsLog) {
  fs::create_directories(root_ / "log");
  { std::ofstream(root_ / "log" / "helper.log") << "the last real run\n"; }
  bodies_.helper = [](const std::string&, const std::string&, std::uint32_t) { return tw::Status(); };
  // The counterpart of the test above: with both values present, the old log moves to
  // `helper.log.1`.
  EXPECT_EQ(run_args({"--helper", "--ipc", "x", "--token-file", "t"}), 0);
  EXPECT_EQ(read(root_ / "log" / "helper.log.1"), "the last real run\n");
}

TEST_F(RunTest, DarkThemeReachesTheGuiOnlyForTheExactWord) {
  struct Case {
    std::vector<std::string> args;
    bool dark;
  };
  // A dark case comes first, so the light ones after it also prove that `run` sets the theme anew
  // each time and does not keep the previous one.
  const Case cases[] = {
      {{"--theme", "dark"}, true}, {{"--theme", "DARK"}, false}, {{"--theme", "light"}, false}, {{}, false},
      {{"--screenshot", "o.png", "--theme", "dark"}, true},
  };
  for (const auto& c : cases) {
    // Stays empty if the body is never called, which then equals neither true nor false and fails
    // the check.
    std::optional<bool> seen;
    bodies_.run_gui = [&](const GuiLaunch&) {
      seen = tarnwell::gui::palette().dark;  // what the GUI draws with
      return tw::Status();
    };
    // `run_args` takes only an initializer list, so this loop over vectors does its own capturing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(c.args, bodies_, box_), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, c.dark) << (c.args.empty() ? "no arguments" : c.args.back());
  }
}

TEST_F(RunTest, ASavedWindowSizeThatIsNoSizeGivesTheDefault) {
  fs::create_directories(root_ / "data" / "Tarnwell");
  { std::ofstream(root_ / "data" / "Tarnwell" / "config.toml") << "window = [inf, -5.0]\n"; }
  GuiLaunch seen;
  bodies_.run_gui = [&](const GuiLaunch& launch) {
    seen = launch;
    return tw::Status();
  };
  // Neither infinity nor a negative number is a usable size, so both sides fall back to 960 by
  // 600. The run with 1000 by 700 below proves that the file is really read; the defaults alone
  // would also appear if it were ignored.
  EXPECT_EQ(run_args({}), 0);
  EXPECT_EQ(seen.window_width, 960.0f);
  EXPECT_EQ(seen.window_height, 600.0f);
  { std::ofstream(root_ / "data" / "Tarnwell" / "config.toml") << "window = [1000.0, 700.0]\n"; }
  EXPECT_EQ(run_args({}), 0);
  EXPECT_EQ(seen.window_width, 1000.0f);
  EXPECT_EQ(seen.window_height, 700.0f);
}

TEST_F(RunTest, TheGuiStartRemovesTemporaryFilesOfKilledWriters) {
  const fs::path data = root_ / "data" / "Tarnwell";
  fs::create_directories(data);
  { std::ofstream(data / "profile.tmp") << "x"; }
  { std::ofstream(data / "usage.json") << "{}"; }
  bodies_.run_gui = [](const GuiLaunch&) { return tw::Status(); };
  // Only the `.tmp` file goes; the finished `usage.json` beside it must survive the start.
  EXPECT_EQ(run_args({}), 0);
  EXPECT_FALSE(fs::exists(data / "profile.tmp"));
  EXPECT_TRUE(fs::exists(data / "usage.json"));
}

TEST(ErrorReport, CausesOnTheirOwnLines) {
  EXPECT_EQ(error_report_for_stderr(tw::Error("x")), "Error: x\n");
  // "root" is wrapped first by "mid", then by "top". The outermost text gets the "Error:" line and
  // the rest follow from the outside in, indented by four spaces. Without causes, the "Caused by:"
  // block is left out.
  EXPECT_EQ(error_report_for_stderr(tw::Error("root").context("mid").context("top")),
            "Error: top\n\nCaused by:\n    mid\n    root\n");
}

}  // namespace
