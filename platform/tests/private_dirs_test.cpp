#include <gtest/gtest.h>

#include "platform/known_folders.h"

namespace {

// The product build's privileged folders are fixed; no environment moves them.
TEST(KnownFolders, TheProductsPrivilegedFoldersAreFixed) {
  setenv("ProgramData", "/tmp/elsewhere", 1);
  setenv("XDG_STATE_HOME", "/tmp/elsewhere", 1);
  EXPECT_EQ(platform::privileged_root_prefix(), "");
  EXPECT_EQ(platform::privileged_data_dir(), "/var/lib/tarnwell");
  EXPECT_EQ(platform::privileged_state_dir(), "/var/lib/tarnwell/state");
  EXPECT_EQ(platform::privileged_log_dir(), "/var/log/tarnwell");
  EXPECT_EQ(platform::service_install_dir(), "/opt/tarnwell/service");
  EXPECT_EQ(platform::service_socket_path(), "/run/tarnwell/tarnwelld.sock");
}

}  // namespace
