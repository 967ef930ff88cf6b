// The name of this computer as the service is told it.

#include "support.h"

#include <map>

#include "backend/device_name.h"
#include "platform/env_var.h"

namespace backend_testing {
namespace {

TEST(DeviceName, SourcesInOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> file;  // the hostname file's content; none: no file
    std::string expected;
  };
  const Case cases[] = {
      {"COMPUTERNAME first", {{"COMPUTERNAME", "DESK-1"}, {"HOSTNAME", "other"}}, "file-host\n", "DESK-1 (Windows)"},
      {"an empty COMPUTERNAME wins", {{"COMPUTERNAME", ""}, {"HOSTNAME", "other"}}, "file-host\n", "Windows desktop"},
      {"HOSTNAME next", {{"HOSTNAME", "box"}}, "file-host\n", "box (Windows)"},
      {"not UTF-8 counts as unset", {{"COMPUTERNAME", "bad\xff"}, {"HOSTNAME", "box"}}, std::nullopt,
       "box (Windows)"},
      {"the file trimmed", {}, "  file-host\n", "file-host (Windows)"},
      {"the file trimmed of any white space", {}, "\u3000file-host\u00a0\n", "file-host (Windows)"},
      {"a blank file", {}, " \n", "Windows desktop"},
      {"no source", {}, std::nullopt, "Windows desktop"},
      {"values are not trimmed", {{"HOSTNAME", " pad "}}, std::nullopt, " pad  (Windows)"},
  };
  const fs::path dir = tw::testing::make_temp_dir("tw-device-name");
  ASSERT_FALSE(dir.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "hostname";
    fs::remove(file);
    if (c.file) write_file(file, *c.file);
    const tb::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(tb::device_name_from(env, file), c.expected);
  }
  fs::remove_all(dir);
}

// The process's own environment, with a name no narrow code page holds whole. Windows gets
// it in the variable's UTF-16 form, as the system keeps it.
TEST(DeviceName, ANonAsciiComputerNameArrivesWhole) {
  const auto saved = platform::env_var("COMPUTERNAME");
#ifdef _WIN32
  ASSERT_EQ(::_wputenv_s(L"COMPUTERNAME", L"ПК-Иван"), 0);
#else
  set_env("COMPUTERNAME", "ПК-Иван");
#endif
  EXPECT_EQ(tb::device_name(), "ПК-Иван (Windows)");
  set_env("COMPUTERNAME", saved ? saved->c_str() : nullptr);
}

}  // namespace
}  // namespace backend_testing
