// A privileged log that a user placed in the log folder is neither written nor kept as the
// previous run's. Wine keeps no owners, so this runs on a real machine, as an administrator.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "logging/file_logger.h"
#include "tw/log.h"
#include "tw/testing/other_owner_windows.h"
#include "tw/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PrivilegedLogOwner, ALogOfAnotherUserIsRefusedAndNeverRotated) {
  const fs::path folder = tw::testing::make_temp_dir("tw-log") / "log";
  fs::create_directories(folder);
  { std::ofstream(folder / "service.log", std::ios::binary) << "ppppp"; }
  ASSERT_EQ(tw::testing::give_to_users(folder / "service.log"), static_cast<DWORD>(ERROR_SUCCESS))
      << "run as an administrator";
  testing::internal::CaptureStderr();
  tarnwell::logging::init_privileged_in(folder, "service");
  TW_INFO("tarnwell", "not into the planted file");
  const std::string echoed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(folder / "service.log"), "ppppp");
  EXPECT_FALSE(fs::exists(folder / "service.log.1"));
  EXPECT_NE(echoed.find("belongs to another user; logging to stderr only\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find(" INFO  tarnwell: not into the planted file\n"), std::string::npos);
}

}  // namespace
