/*
 * Checks which addresses may be opened and how the launcher program is run for them. The fixture
 * writes a small shell script into a folder of its own; XdgUrlOpener starts it as the launcher,
 * the script records its arguments in a file, and args() reads that file back. The script's exit
 * code and sleep time imitate a launcher that succeeds, fails or keeps running. The fake opener is
 * held to the https rule too.
 */
#include "platform/fake_url_opener.h"
#include "platform/url_opener.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(UrlOpener, OnlyAbsoluteHttpsPasses) {
  struct Case {
    const char* url;
    bool ok;
  };
  // The scheme matches in either case, the host must not be empty even when a port or path follows
  // it, and a space or line break inside the address refuses it.
  const Case cases[] = {
      {"https://tarnwell.example/auth/desktop/?port=1&challenge=x", true},
      {"HTTPS://Tarnwell.example", true},
      {"https://user@host.example/x", true},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/x", false},
      {"http://tarnwell.example/", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"tarnwell.example", false},
      {"javascript:alert(1)", false},
      {"https://a.example/ b", false},
      {"https://a.example/\nb", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_absolute_https(c.url), c.ok) << c.url;
}

class XdgOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders apart when several tests run at the same
    // time.
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-url-opener-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A stand-in for xdg-open that writes each argument on its own line, then exits with `code`
  // after `sleep_s` seconds.
  std::string script(int code, int sleep_s = 0) {
    const auto path = dir_ / "opener";
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string() << "'\n";
    if (sleep_s > 0) out << "sleep " << sleep_s << "\n";
    out << "exit " << code << "\n";
    // The script must be complete on disk before it is started, and Linux refuses to execute a
    // file that is still open for writing.
    out.close();
    ::chmod(path.c_str(), 0700);
    return path.string();
  }
  std::string args() const {
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

TEST_F(XdgOpenerTest, PassesTheUrlAsOneArgumentWithoutAShell) {
  platform::XdgUrlOpener opener(script(0));
  // A shell would expand $(id) and the backquotes and cut the command at ; and |, so the same text
  // coming back shows that no shell saw it.
  const std::string url = "https://a.example/?q=$(id);b=`id`|cat>y&c='\\\"*";
  ASSERT_TRUE(opener.open(url));
  // The script ends each argument with a newline, so an address split in two would show up as two
  // lines.
  EXPECT_EQ(args(), url + "\n");
}

TEST_F(XdgOpenerTest, RefusesOtherUrlsWithoutStartingAnything) {
  platform::XdgUrlOpener opener(script(0));
  EXPECT_FALSE(opener.open("file:///etc/passwd"));
  EXPECT_FALSE(opener.open("-e https://a.example"));
  // The script's redirection creates this file even without arguments, so its absence shows the
  // script never ran.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));
}

TEST_F(XdgOpenerTest, ExitCodeAndMissingProgramAreFailures) {
  platform::XdgUrlOpener failing(script(3));
  auto status = failing.open("https://a.example/");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().report().find("exited with 3"), std::string::npos) << status.error().report();

  platform::XdgUrlOpener missing((dir_ / "no-such-opener").string());
  EXPECT_FALSE(missing.open("https://a.example/"));
}

TEST_F(XdgOpenerTest, ALauncherThatStaysRunningCountsAsStarted) {
  // The script sleeps 3 s and the opener waits 200 ms. The 2 s limit below lies between them, so
  // an open() that waited for the exit would miss it.
  platform::XdgUrlOpener opener(script(0, 3), std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(opener.open("https://a.example/"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(FakeUrlOpener, RecordsAndAnswers) {
  platform::FakeUrlOpener ok;
  EXPECT_TRUE(ok.open("https://a.example/1"));
  EXPECT_FALSE(ok.open("http://a.example/2"));
  // The refused http address is not recorded either.
  EXPECT_EQ(ok.opened(), std::vector<std::string>{"https://a.example/1"});

  platform::FakeUrlOpener failing([](const std::string&) -> tw::Status { return tw::fail("no browser"); });
  EXPECT_FALSE(failing.open("https://a.example/"));
}

}  // namespace
