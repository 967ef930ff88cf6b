// The service handshake against a scripted service on in-memory pipes: every first line
// and every silence maps to its outcome and log line.
#include <gtest/gtest.h>

#include "link_support.h"

namespace {

using namespace link_testing;
using Kind = tv::ServiceCheck::Kind;

// Runs the real service handshake to its end against a scripted service on in-memory pipes and
// returns the outcome for the tests to inspect. A refusal, a wrong answer or silence must come
// back as a kind of ServiceCheck, so an error from the call itself fails the test. The service
// sends its first text once per client and then keeps the connection open, so a silent one is
// ended only by the first-line limit, which runs in real time.
tv::ServiceCheck handshake(tw::async::Runtime& rt, platform::FakePipes& pipes, std::chrono::milliseconds silence = 3s) {
  auto options = fake_handshake(pipes);
  options.first_line_limit = silence;
  auto check = rt.block_on([options]() { return tv::service_handshake(options); });
  EXPECT_TRUE(check) << check.error().report();
  return std::move(*check);
}

TEST(ServiceHandshake, FirstLineTable) {
  struct Case {
    const char* name;
    std::string first;
    Kind kind;
    std::string text;  // Busy
    std::vector<std::string> log;
  };
  // The rows assume this app is 0.4.21 and speaks protocol 1. Versions compare by number: 0.4.3 is
  // older than 0.4.21, though as text it would sort after it. Another protocol needs an install
  // even when the app version matches.
  const std::vector<Case> cases = {
      {"same version", hello_line(1, "0.4.21"), Kind::Ready, "", {}},
      {"newer version", hello_line(1, "0.5.0"), Kind::Ready, "", {}},
      {"no app version",
       R"({"evt":"hello","token":"","version":1,"pid":7})" "\n",
       Kind::NeedsInstall,
       "",
       {"INFO installed service is , this app 0.4.21: it needs an upgrade"}},
      {"older version", hello_line(1, "0.4.3"), Kind::NeedsInstall, "",
       {"INFO installed service is 0.4.3, this app 0.4.21: it needs an upgrade"}},
      {"protocol 2", hello_line(2, "0.4.21"), Kind::NeedsInstall, "",
       {"WARN installed service speaks protocol 2, app 1: it needs an upgrade"}},
      {"not-owner", result_line(false, "not-owner"), Kind::NeedsInstall, "",
       {"INFO the installed service belongs to another user: taking it over"}},
      {"other text", result_line(false, "another window is connected"), Kind::Busy, "another window is connected", {}},
      {"no text", result_line(false, std::nullopt), Kind::Busy, "service busy", {}},
      {"ok true", result_line(true, std::nullopt), Kind::Unavailable, "", {}},
      {"a state event", R"({"evt":"state","state":"stopped"})" "\n", Kind::Unavailable, "", {}},
      {"not JSON", "hello\n", Kind::Unavailable, "", {}},
      {"silence", "", Kind::Unavailable, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& log = vpn_testing::fresh_log();
    tw::async::Runtime rt({.workers = 2});
    platform::FakePipes pipes;
    // Declared last so that it is destroyed first: its destructor aborts the accept task and waits
    // for it, which needs the runtime still alive.
    ScriptedService service(rt, pipes, c.first);
    auto check = handshake(rt, pipes, 300ms);
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.text, c.text);
    EXPECT_EQ(check.link.has_value(), c.kind == Kind::Ready);
    if (check.link) {
      EXPECT_EQ(check.link->name, "service");
    }
    EXPECT_EQ(log.take(false), c.log);
  }
}

TEST(ServiceHandshake, ReadyKeepsWhatTheReaderBufferedBeyondTheHello) {
  tw::async::Runtime rt({.workers = 2});
  platform::FakePipes pipes;
  // Both lines go out in one write, so the handshake's reader may take in the second along with
  // the hello. The link must carry that same reader on, or the state event would be lost.
  ScriptedService service(rt, pipes, hello_line(1, "0.4.21") + R"({"evt":"state","state":"connected"})" "\n");
  auto check = handshake(rt, pipes);
  ASSERT_EQ(check.kind, Kind::Ready);
  auto line = rt.block_on([&]() { return check.link->reader.next_line(); });
  // The three checks cover the run, the read and the end of the stream, in that order.
  ASSERT_TRUE(line && *line && **line);
  EXPECT_EQ((**line)->text, R"({"evt":"state","state":"connected"})");
}

TEST(ServiceHandshake, NoServerOrAnUntrustedOwnerIsUnavailable) {
  {
    tw::async::Runtime rt({.workers = 2});
    platform::FakePipes pipes;
    EXPECT_EQ(handshake(rt, pipes).kind, Kind::Unavailable);
  }
  {
    tw::async::Runtime rt({.workers = 2});
    platform::FakePipes pipes;
    // The hello is one that would give Ready, so only the owner of the pipe can cause the refusal.
    ScriptedService squatter(rt, pipes, hello_line(1, "0.4.21"), platform::PeerCredentials{99, 1000});
    EXPECT_EQ(handshake(rt, pipes).kind, Kind::Unavailable);
  }
}

}  // namespace
