#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tw/testing/env.h"
#include "logging/file_logger.h"
#include "store/config.h"
#include "store/json_files.h"
#include "tw/log.h"
#include "tw/testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

class TempDir {
 public:
  TempDir() : path_(tw::testing::make_temp_dir("tw-log")) {}
  ~TempDir() {
#if !defined(_WIN32)
    fs::remove_all(path_);
#endif
    // On Windows the folder stays: the process's logger keeps its file open to the end,
    // and an open file's folder cannot be removed there.
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using tw::testing::set_env;
using tw::testing::unset_env;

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
  unset_env("TARNWELL_DEBUG");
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
  set_env("TARNWELL_DEBUG", "1");
  tarnwell::logging::install(dir.path(), "second.log", false, fixed_clock);
  TW_INFO("tarnwell", "one");
  TW_DEBUG("tarnwell", "not at Debug: the first level stays");
  unset_env("TARNWELL_DEBUG");
  EXPECT_EQ(read_file(dir.path() / "first.log"), "01:02:03.004Z INFO  tarnwell: one\n");
  EXPECT_EQ(read_file(dir.path() / "second.log"), "");
}

#if !defined(_WIN32)  // Windows has no variables with an empty value
TEST(FileLogger, EmptyDebugVariableStillGivesDebugLines) {
  TempDir dir;
  set_env("TARNWELL_DEBUG", "");
  tarnwell::logging::install(dir.path(), "tarnwell.log", false, fixed_clock);
  unset_env("TARNWELL_DEBUG");
  TW_DEBUG("tw_net::session", "d");
  TW_TRACE("tw_net::session", "trace lines are never written");
  EXPECT_EQ(read_file(dir.path() / "tarnwell.log"), "01:02:03.004Z DEBUG tw_net::session: d\n");
}
#endif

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
#if !defined(_WIN32)
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
#endif
}

// Links, modes and owners: Wine keeps none of them, and the GUI's data folder is a known
// folder of Windows that a test cannot move.
#if !defined(_WIN32)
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
#endif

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

#if !defined(_WIN32)
namespace logtest {
struct Note {
  std::string text;
};
inline auto json_record(tw::json::tag<Note>) {
  return tw::json::record<Note>("Note", tw::json::field("text", &Note::text));
}
}  // namespace logtest

namespace {

const fs::perms k700 = fs::perms::owner_all;
const fs::perms k600 = fs::perms::owner_read | fs::perms::owner_write;
fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

// The GUI log and the store share the data folder: whichever comes first, the folder and
// its files are the user's alone.
void expect_private_data_folder(const fs::path& data) {
  for (const auto& folder : {data, data / "logs"}) EXPECT_EQ(mode_of(folder), k700) << folder;
  for (const auto& file : {data / "logs" / "tarnwell.log", data / "usage.json", data / "config.toml"}) {
    EXPECT_EQ(mode_of(file), k600) << file;
  }
}

class GuiLog : public testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    setenv("XDG_DATA_HOME", (dir_.path() / "share").c_str(), 1);
  }
  fs::path data() const { return dir_.path() / "share" / "Tarnwell"; }
  void store_writes() {
    tarnwell::store::write_json(data(), "usage.json", logtest::Note{"n"});
    tarnwell::store::save_config(tarnwell::store::Config{});
  }
  TempDir dir_;
};

TEST_F(GuiLog, LoggerFirstThenStoreKeepsEverythingPrivate) {
  tarnwell::logging::init_gui();
  TW_INFO("tarnwell", "started");
  store_writes();
  expect_private_data_folder(data());
  EXPECT_EQ(mode_of(dir_.path() / "share"), k700);
}

TEST_F(GuiLog, StoreFirstThenLoggerKeepsEverythingPrivate) {
  store_writes();
  tarnwell::logging::init_gui();
  TW_INFO("tarnwell", "started");
  expect_private_data_folder(data());
}

TEST_F(GuiLog, WiderFoldersAndLogOfTheUserAreNarrowed) {
  fs::create_directories(data() / "logs");
  fs::permissions(data(), fs::perms::all);
  fs::permissions(data() / "logs", fs::perms::all);
  write_file(data() / "logs" / "tarnwell.log", 3);
  fs::permissions(data() / "logs" / "tarnwell.log", fs::perms::all);
  tarnwell::logging::init_gui();
  TW_INFO("tarnwell", "x");
  EXPECT_EQ(mode_of(data()), k700);
  EXPECT_EQ(mode_of(data() / "logs"), k700);
  EXPECT_EQ(mode_of(data() / "logs" / "tarnwell.log"), k600);
  EXPECT_EQ(fs::file_size(data() / "logs" / "tarnwell.log"), 3u + 32u);
}

TEST_F(GuiLog, AFolderOrLogOfAnotherUserIsRefusedAndSaidSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  struct Case {
    const char* what;
    fs::path owned_by_other;
    std::string message;
  };
  const Case cases[] = {
      {"data folder", data(), "cannot use " + (data() / "logs").string() + ": " + data().string() +
                                  " belongs to another user (uid 65534); logging to stderr only\n"},
      {"log file", data() / "logs" / "tarnwell.log",
       "cannot open " + (data() / "logs" / "tarnwell.log").string() + ": " +
           (data() / "logs" / "tarnwell.log").string() + " belongs to another user (uid 65534); logging to stderr only\n"},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(dir_.path() / "share", ignored);
    fs::create_directories(data() / "logs");
    write_file(data() / "logs" / "tarnwell.log", 4, 'p');
    ASSERT_EQ(::chown(c.owned_by_other.c_str(), 65534, 65534), 0);
    testing::internal::CaptureStderr();
    tarnwell::logging::install(data() / "logs", "tarnwell.log", false, fixed_clock, data());
    const std::string echoed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(echoed, c.message) << c.what;
    EXPECT_EQ(read_file(data() / "logs" / "tarnwell.log"), "pppp") << c.what;
  }
  // The first installation stays: lines go to standard error, and the crash report says why.
  const auto in_use = tarnwell::logging::log_file_in_use();
  EXPECT_EQ(in_use.path, std::nullopt);
  ASSERT_TRUE(in_use.unavailable);
  EXPECT_NE(in_use.unavailable->find("belongs to another user"), std::string::npos);
  testing::internal::CaptureStderr();
  TW_WARN("tarnwell", "still seen");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "01:02:03.004Z WARN  tarnwell: still seen\n");
}

TEST_F(GuiLog, ALinkInPlaceOfTheLogIsNeverFollowed) {
  fs::create_directories(data() / "logs");
  write_file(dir_.path() / "victim", 2, 'v');
  fs::create_symlink(dir_.path() / "victim", data() / "logs" / "tarnwell.log");
  testing::internal::CaptureStderr();
  tarnwell::logging::init_gui();
  TW_ERROR("tarnwell", "where does this go");
  const std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_NE(echoed.find("is a link, not a file; logging to stderr only\n"), std::string::npos) << echoed;
  EXPECT_EQ(read_file(dir_.path() / "victim"), "vv");
}

}  // namespace
#endif

namespace {

TEST(PrivilegedLog, AppendingForAMistypedStartKeepsTheLastRealLog) {
  TempDir dir;
  const fs::path folder = dir.path() / "log";
  fs::create_directories(folder);
  write_file(folder / "helper.log", 5, 'r');
  write_file(folder / "helper.log.1", 7, 'o');
  testing::internal::CaptureStderr();
  tarnwell::logging::init_privileged_in(folder, "helper", tarnwell::logging::Rotation::Append);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(folder / "helper.log"), "rrrrr");
  EXPECT_EQ(read_file(folder / "helper.log.1"), "ooooooo");
}

#if !defined(_WIN32)
TEST(PrivilegedLog, ALogOfAnotherUserIsRefusedAndNeverRotated) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  TempDir dir;
  const fs::path folder = dir.path() / "log";
  fs::create_directories(folder);
  write_file(folder / "service.log", 5, 'p');
  ASSERT_EQ(::chown((folder / "service.log").c_str(), 65534, 65534), 0);
  testing::internal::CaptureStderr();
  tarnwell::logging::init_privileged_in(folder, "service");
  TW_INFO("tarnwell", "not into the planted file");
  const std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(folder / "service.log"), "ppppp");
  EXPECT_FALSE(fs::exists(folder / "service.log.1"));
  EXPECT_NE(echoed.find("belongs to another user (uid 65534); logging to stderr only\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find(" INFO  tarnwell: not into the planted file\n"), std::string::npos);
}

#endif

}  // namespace
