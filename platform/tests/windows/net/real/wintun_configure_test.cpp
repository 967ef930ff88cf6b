// Setting up a stand-in adapter through the IP Helper functions: Wine has no
// InitializeUnicastIpAddressEntry (the call aborts the process), Windows refuses the
// stand-in's adapter, which is no interface of the system.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../standin.h"
#include "platform/wintun.h"

namespace {

namespace wt = platform::wintun;

TEST(WintunConfigure, AnAdapterWhoseSettingsCannotBeSetIsRemovedAgain) {
  standin::Install install;
  wt::DeviceSettings settings;
  settings.library = install.dll;
  settings.expected_sha256 = wt::file_sha256(install.dll).value();
  asio::io_context io;
  platform::TunSettings tun{.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2")};
  auto created = wt::create_device(tun, settings, io.get_executor());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().display(), "configure twtun0");
  // The library is still loaded by nobody now; load it again to ask the stand-in.
  auto library = wt::Library::load(install.dll, settings.expected_sha256);
  ASSERT_TRUE(library) << library.error().report();
  standin::Hooks hooks(install.dll);
  EXPECT_EQ(hooks.adapters(), 0u);
  EXPECT_EQ(hooks.sessions(), 0u);
}

}  // namespace
