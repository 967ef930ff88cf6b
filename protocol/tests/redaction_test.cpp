// Secrets carried by the IPC records (the hello token, the start parameters' uuid and
// REALITY keys) never reach a log line: every debug form and every reader error of lines
// that carry them is logged here as the callers log them, and the lines are scanned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_values.h"
#include "tw/log.h"
#include "tw/testing/log_lines.h"

namespace {

using tw_protocol::HelperCommand;
using tw_protocol::HelperEvent;

const std::string kToken = "hello-token-5f1c2a9e7b3d";

std::vector<std::string> secrets() {
  const auto p = tw_protocol::testing::sample_params();
  return {kToken, p.uuid, p.public_key, p.short_id};
}

TEST(Redaction, NoSecretInAnyDebugFormOrReaderErrorThatIsLogged) {
  auto& lines = tw::testing::LogLines::install(tw::log::Level::Trace);
  const auto params = tw_protocol::testing::sample_params();
  const HelperEvent hello = HelperEvent::Hello{kToken, 1, 42, "0.4.21"};
  const HelperCommand start = params;

  TW_DEBUG("tarnwell::vpn", "event {}", hello);
  TW_DEBUG("tarnwell::helper", "command {}", start);
  TW_DEBUG("tarnwell::helper", "params {}", params);
  // The written lines carry the secrets (they are the wire form), but their reader errors
  // and the debug forms of what they read back do not.
  const std::string hello_line = hello.write_line();
  const std::string start_line = start.write_line();
  ASSERT_NE(hello_line.find(kToken), std::string::npos);
  const std::vector<std::string> bad_lines = {
      R"({"evt":"hello","token":")" + kToken + R"(","version":"x","pid":1})",
      R"({"evt":"hello","token":")" + kToken + R"(","token":")" + kToken + R"(","version":1,"pid":1})",
      R"({"evt":"hello","token":")" + kToken + R"(","version":1})",
      R"(["hello",")" + kToken + R"(",1])",
      R"({"evt":"hello","token":")" + kToken + R"(","version":1,"pid":1} trailing)",
      start_line.substr(0, start_line.size() / 2),
      start_line.substr(0, start_line.size() - 2) + R"(,"uuid":")" + params.uuid + "\"}",
  };
  for (const auto& line : bad_lines) {
    auto as_event = HelperEvent::from_line(line);
    if (as_event) TW_DEBUG("tarnwell::vpn", "event {}", *as_event);
    else TW_WARN("tarnwell::vpn", "bad event line: {}", as_event.error().text());
    auto as_command = HelperCommand::from_line(line);
    if (as_command) TW_DEBUG("tarnwell::helper", "command {}", *as_command);
    else TW_WARN("tarnwell::helper", "bad command line: {}", as_command.error().text());
  }
  auto back = HelperEvent::from_line(hello_line);
  ASSERT_TRUE(back);
  TW_DEBUG("tarnwell::vpn", "event {}", *back);

  const auto logged = lines.take();
  ASSERT_EQ(logged.size(), 4u + bad_lines.size() * 2);
  for (const auto& line : logged) {
    for (const auto& secret : secrets()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  EXPECT_NE(fmt::format("{}", hello).find("<redacted>"), std::string::npos);
}

}  // namespace
