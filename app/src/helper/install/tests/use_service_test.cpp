#include "tw/testing/env.h"
#include "helper/install/use_service.h"

#include <stdlib.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace tarnwell::helper::service::win {
namespace {

using tw::testing::set_env;
using tw::testing::unset_env;

TEST(UseService, FlagAndEnvironmentBothDecide) {
  unset_env("TARNWELL_NO_SERVICE");
  EXPECT_TRUE(service_allowed()) << "the flag starts true";
  EXPECT_TRUE(set_use_service(false));
  EXPECT_FALSE(service_allowed());
  EXPECT_FALSE(set_use_service(true));
  EXPECT_TRUE(service_allowed());

#if !defined(_WIN32)  // Windows has no variables with an empty value
  set_env("TARNWELL_NO_SERVICE", "");  // an empty value disables it as well
  EXPECT_FALSE(service_allowed());
#endif
  set_env("TARNWELL_NO_SERVICE", "0");
  EXPECT_FALSE(service_allowed());
  unset_env("TARNWELL_NO_SERVICE");
  EXPECT_TRUE(service_allowed());
}

TEST(UseService, AddressAndInstallerArguments) {
  EXPECT_EQ(service_address(), R"(pipe:\\.\pipe\tarnwelld)");
  EXPECT_EQ(install_args(std::nullopt), (std::vector<std::string>{"--install-service"}));
  EXPECT_EQ(install_args(1000u), (std::vector<std::string>{"--install-service", "--owner-uid", "1000"}));
#if defined(_WIN32)
  // Windows keeps no owner: the pipe's security descriptor admits the service's clients.
  EXPECT_EQ(install_args(), install_args(std::nullopt));
#else
  EXPECT_EQ(install_args(), install_args(static_cast<std::uint32_t>(::getuid())));
#endif
}

}  // namespace
}  // namespace tarnwell::helper::service::win
