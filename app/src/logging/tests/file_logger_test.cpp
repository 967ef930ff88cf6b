#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "logging/file_logger.h"
#include "tw/log.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tw-log-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::size_t size, char fill = 'a') {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

system_clock::time_point fixed_clock() {
  return system_clock::time_point(milliseconds(20000LL * 86'400'000 + 3'723'004));
}

TEST(FileLogger, WritesTheLineFormatWithItsClock) {
  TempDir dir;
  unsetenv("TARNWELL_DEBUG");
  tarnwell::logging::install(dir.path() / "logs", "tarnwell.log", false, fixed_clock);
  TW_INFO("tarnwell", "x");
  TW_WARN("tw_engine::stack", "queue full");
  TW_DEBUG("tarnwell", "hidden at Info");
  TW_INFO("tls::conn", "dropped by the target filter");
  TW_INFO("tw_proto::tls::stream", "kept: tls only after the first characters");
  EXPECT_EQ(read_file(dir.path() / "logs" / "tarnwell.log"),
            "01:02:03.004Z INFO  tarnwell: x\n"
            "01:02:03.004Z WARN  tw_engine::stack: queue full\n"
            "01:02:03.004Z INFO  tw_proto::tls::stream: kept: tls only after the first characters\n");
}

TEST(FileLogger, SecondInstallationChangesNothing) {
  TempDir dir;
  tarnwell::logging::install(dir.path(), "first.log", false, fixed_clock);
  setenv("TARNWELL_DEBUG", "1", 1);
  tarnwell::logging::install(dir.path(), "second.log", false, fixed_clock);
  TW_INFO("tarnwell", "one");
  TW_DEBUG("tarnwell", "not at Debug: the first level stays");
  unsetenv("TARNWELL_DEBUG");
  EXPECT_EQ(read_file(dir.path() / "first.log"), "01:02:03.004Z INFO  tarnwell: one\n");
  EXPECT_EQ(read_file(dir.path() / "second.log"), "");
}

TEST(FileLogger, EmptyDebugVariableStillGivesDebugLines) {
  TempDir dir;
  setenv("TARNWELL_DEBUG", "", 1);
  tarnwell::logging::install(dir.path(), "tarnwell.log", false, fixed_clock);
  unsetenv("TARNWELL_DEBUG");
  TW_DEBUG("tw_net::session", "d");
  TW_TRACE("tw_net::session", "trace lines are never written");
  EXPECT_EQ(read_file(dir.path() / "tarnwell.log"), "01:02:03.004Z DEBUG tw_net::session: d\n");
}

TEST(FileLogger, GuiLogIsMovedAsideOnlyPastFourMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool moved;
  };
  for (const Case c : {Case{4'194'304, false}, Case{4'194'305, true}}) {
    TempDir dir;
    const fs::path log = dir.path() / "tarnwell.log";
    write_file(dir.path() / "tarnwell.log.1", 3, 'o');
    write_file(log, c.size);
    tarnwell::logging::move_aside_if_larger(log, tarnwell::logging::kGuiLogLimit);
    EXPECT_EQ(fs::exists(log), !c.moved) << c.size;
    EXPECT_EQ(fs::file_size(dir.path() / "tarnwell.log.1"), c.moved ? c.size : 3) << c.size;
  }
}

TEST(FileLogger, GuiInstallAppendsToALogAtTheLimit) {
  TempDir dir;
  write_file(dir.path() / "tarnwell.log", 4'194'304);
  tarnwell::logging::install(dir.path(), "tarnwell.log", false, fixed_clock);
  TW_INFO("tarnwell", "x");
  EXPECT_EQ(fs::file_size(dir.path() / "tarnwell.log"), 4'194'304u + 32u);
  EXPECT_FALSE(fs::exists(dir.path() / "tarnwell.log.1"));
}

TEST(FileLogger, PrivilegedLogKeepsExactlyThePreviousRunAndEchoes) {
  TempDir dir;
  const fs::path folder = dir.path() / "log";
  fs::create_directories(folder);
  write_file(folder / "service.log", 5, 'n');
  write_file(folder / "service.log.1", 7, 'o');
  testing::internal::CaptureStderr();
  tarnwell::logging::init_privileged_in(folder, "service");
  TW_INFO("tarnwell::helper::service", "serving");
  const std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(folder / "service.log.1"), "nnnnn");
  EXPECT_NE(read_file(folder / "service.log").find(" INFO  tarnwell::helper::service: serving\n"),
            std::string::npos);
  EXPECT_NE(echoed.find(" INFO  tarnwell::helper::service: serving\n"), std::string::npos);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
}

TEST(FileLogger, PrivilegedFolderThatIsALinkIsReplacedAndItsTargetLeftAlone) {
  TempDir dir;
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "log");
  testing::internal::CaptureStderr();
  tarnwell::logging::init_privileged_in(dir.path() / "log", "helper");
  TW_ERROR("tarnwell", "written to the real folder");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::is_symlink(dir.path() / "log"));
  EXPECT_NE(read_file(dir.path() / "log" / "helper.log").find(" ERROR tarnwell: written to the real folder\n"),
            std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST(FileLogger, UnsecurableFolderLogsToStderrOnly) {
  TempDir dir;
  { std::ofstream(dir.path() / "afile") << "x"; }
  const fs::path folder = dir.path() / "afile" / "log";
  testing::internal::CaptureStderr();
  tarnwell::logging::init_privileged_in(folder, "helper");
  TW_ERROR("tarnwell", "still reported");
  const std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(echoed.rfind("cannot secure " + folder.string() + ": ", 0), 0u) << echoed;
  EXPECT_NE(echoed.find("; logging to stderr only\n"), std::string::npos);
  EXPECT_NE(echoed.find(" ERROR tarnwell: still reported\n"), std::string::npos);
}

}  // namespace
