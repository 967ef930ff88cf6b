#include "helper/install/use_service.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarnwell::helper::service::win {
namespace {

TEST(UseService, FlagAndEnvironmentBothDecide) {
  ::unsetenv("TARNWELL_NO_SERVICE");
  EXPECT_TRUE(service_allowed()) << "the flag starts true";
  EXPECT_TRUE(set_use_service(false));
  EXPECT_FALSE(service_allowed());
  EXPECT_FALSE(set_use_service(true));
  EXPECT_TRUE(service_allowed());

  ::setenv("TARNWELL_NO_SERVICE", "", 1);  // an empty value disables it as well
  EXPECT_FALSE(service_allowed());
  ::setenv("TARNWELL_NO_SERVICE", "0", 1);
  EXPECT_FALSE(service_allowed());
  ::unsetenv("TARNWELL_NO_SERVICE");
  EXPECT_TRUE(service_allowed());
}

TEST(UseService, AddressAndInstallerArguments) {
  EXPECT_EQ(service_address(), R"(pipe:\\.\pipe\tarnwelld)");
  EXPECT_EQ(install_args(std::nullopt), (std::vector<std::string>{"--install-service"}));
  EXPECT_EQ(install_args(1000u), (std::vector<std::string>{"--install-service", "--owner-uid", "1000"}));
  EXPECT_EQ(install_args(), install_args(static_cast<std::uint32_t>(::getuid())));
}

}  // namespace
}  // namespace tarnwell::helper::service::win
