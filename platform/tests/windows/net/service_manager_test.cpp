// The service control manager and the dispatcher of a service process: the entry's command
// line, the dispatcher outside the manager, and a whole service life with the test service
// program (service_program/test_service.cpp, built beside this test).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/elevated_launch.h"
#include "platform/scm_service_manager.h"
#include "platform/service_dispatcher.h"
#include "standin.h"

namespace {

using namespace std::chrono_literals;

TEST(ScmCommandLine, ArgumentsComeBackAsTheRuntimeSplitsThem) {
  const struct {
    std::string executable;
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {R"(C:\Program Files\Tarnwell\service\tarnwell.exe)", {"--service"},
       R"("C:\Program Files\Tarnwell\service\tarnwell.exe" --service)"},
      {R"(C:\Tarnwell\tarnwell.exe)", {"--service"}, R"(C:\Tarnwell\tarnwell.exe --service)"},
      {R"(C:\t.exe)", {"two words", ""}, R"(C:\t.exe "two words" "")"},
      {R"(C:\t.exe)", {R"(say "hi")", R"(C:\dir\)"}, R"(C:\t.exe "say \"hi\"" C:\dir\)"},
      {R"(C:\t.exe)", {R"(C:\my dir\)"}, R"(C:\t.exe "C:\my dir\\")"},
      // Line feeds and vertical tabs are white space to some splitters: quoted too.
      {R"(C:\t.exe)", {"line\nfeed", "vertical\vtab"}, "C:\\t.exe \"line\nfeed\" \"vertical\vtab\""},
  };
  for (const auto& c : cases) {
    platform::ServiceConfig config{"Test", c.executable, c.arguments, false};
    const std::string line = platform::service_command_line(config);
    EXPECT_EQ(line, c.line);
    const auto after_program = line.substr(platform::service_command_line({"Test", c.executable, {}, false}).size());
    EXPECT_EQ(platform::split_command_line(after_program), c.arguments) << line;
  }
}

TEST(ScmDispatcher, AProcessTheManagerDidNotStartIsToldSo) {
  auto started = platform::system_service_dispatcher().start_dispatcher("Tarnwell", [](std::vector<std::string>) {});
  ASSERT_FALSE(started);
  EXPECT_EQ(platform::service_error_code(started.error()), platform::kErrorFailedServiceControllerConnect);
  EXPECT_EQ(started.error().display(), "IO error in winapi call");
}

}  // namespace
