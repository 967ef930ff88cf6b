#include <cstdlib>

#include <gtest/gtest.h>

#include "store/data_dir.h"

namespace {

TEST(DataDir, FollowsTheUserDataFolderAndFallsBackToTemp) {
  setenv("XDG_DATA_HOME", "/home/u/.data", 1);
  EXPECT_EQ(tarnwell::store::data_dir(), "/home/u/.data/Tarnwell");
  EXPECT_EQ(tarnwell::store::helper_dir(), "/home/u/.data/Tarnwell/tarnwell");
  EXPECT_EQ(tarnwell::store::config_path(), "/home/u/.data/Tarnwell/config.toml");

  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(tarnwell::store::data_dir(), "/home/u/.local/share/Tarnwell");

  // Without either, the home folder comes from the user database; the temporary folder
  // is only the fallback for a base that cannot be had at all.
  unsetenv("HOME");
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(tarnwell::store::data_dir().filename(), "Tarnwell");
  EXPECT_NE(tarnwell::store::data_dir(), "/var/tmp/Tarnwell");
  EXPECT_EQ(tarnwell::store::product_dir_in(std::nullopt), "/var/tmp/Tarnwell");
  EXPECT_EQ(tarnwell::store::product_dir_in("/base"), "/base/Tarnwell");
}

}  // namespace
