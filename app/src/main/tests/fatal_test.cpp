#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "logging/file_logger.h"
#include "main/fatal.h"
#include "platform/thread.h"

namespace fs = std::filesystem;

namespace {

class FakeBox final : public platform::MessageBox {
 public:
  void show_error(std::string_view, std::string_view text) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

class PanicTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-panic-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    tarnwell::logging::init_gui();
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string log() {
    std::ifstream in(root_ / "Tarnwell" / "logs" / "tarnwell.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_;
  FakeBox box_;
};

TEST_F(PanicTest, OnANamedThreadOnlyTheLine) {
  std::thread backend([&] {
    platform::set_current_thread_name("backend");
    tarnwell::main::panic_hook("src/x.cpp:10: broken", box_);
  });
  backend.join();
  EXPECT_NE(log().find("ERROR tarnwell: panic on thread backend: src/x.cpp:10: broken\n"), std::string::npos);
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(PanicTest, OnAnUnnamedOtherThreadTheNameIsAQuestionMark) {
  std::thread other([&] { tarnwell::main::panic_hook("oops", box_); });
  other.join();
  EXPECT_NE(log().find("panic on thread ?: oops\n"), std::string::npos) << log();
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(PanicTest, OnTheMainThreadTheLineTheCrashLineAndTheBox) {
  tarnwell::main::panic_hook("src/y.cpp:3: bad state", box_);
  const std::string text = log();
  EXPECT_NE(text.find("panic on thread main: src/y.cpp:3: bad state\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR tarnwell: crashed: src/y.cpp:3: bad state\n"), std::string::npos) << text;
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0], "Tarnwell 0.4.21 crashed: src/y.cpp:3: bad state\n\nLog: " +
                               (root_ / "Tarnwell" / "logs" / "tarnwell.log").string());
}

TEST_F(PanicTest, UncaughtExceptionRunsTheHookThenAborts) {
  EXPECT_DEATH(
      {
        tarnwell::main::install_panic_hook();
        std::thread([] {
          platform::set_current_thread_name("worker");
          throw std::runtime_error("invariant broken");
        }).join();
      },
      "");
  EXPECT_NE(log().find("panic on thread worker: uncaught exception: invariant broken\n"), std::string::npos) << log();
}

TEST(FatalReport, WhenNoLogIsWrittenTheReportSaysWhyInsteadOfNamingIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  std::string pattern = (fs::temp_directory_path() / "tw-panic-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  fs::create_directories(root / "Tarnwell");
  ASSERT_EQ(::chown((root / "Tarnwell").c_str(), 65534, 65534), 0);  // left by a run as another user
  testing::internal::CaptureStderr();
  tarnwell::logging::init_gui();
  FakeBox box;
  tarnwell::main::fatal_report("cannot open the window: no display", box);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0], "Tarnwell 0.4.21 cannot open the window: no display\n\nLog: none (cannot use " +
                              (root / "Tarnwell" / "logs").string() + ": " + (root / "Tarnwell").string() +
                              " belongs to another user (uid 65534))");
  fs::remove_all(root);
}

}  // namespace
