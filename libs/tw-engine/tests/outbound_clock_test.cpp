// The unreachable clock: it starts on the first local-path failure of a node connect,
// keeps its start through further failures of any kind, and stops on a success.

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "tw_engine/outbound.h"

namespace {

using namespace std::chrono_literals;
using tw_engine::Outbound;
using Clock = Outbound::Clock;

tw::Status failure(tw::Error error) { return tw::fail(std::move(error)); }

std::shared_ptr<Outbound> make_outbound() {
  return Outbound::make(tw_proto::ClientConfig{}, std::make_shared<tw_engine::net::NoProtect>());
}

TEST(UnreachableClock, MeasuresFromTheFirstUnreachableUntilASuccess) {
  auto outbound = make_outbound();
  const Clock::time_point ten = Clock::time_point{} + 10h;
  EXPECT_EQ(outbound->unreachable_for(ten), std::nullopt);

  outbound->record_connect(failure(tw::Error::from_os(ENETUNREACH)), ten);
  outbound->record_connect(failure(tw::Error::from_os(ENETUNREACH)), ten + 5s);
  outbound->record_connect(failure(tw::Error("connect 203.0.113.7:443 timed out",
                                             std::make_error_code(std::errc::timed_out))),
                           ten + 20s);
  EXPECT_EQ(outbound->unreachable_for(ten + 30s), Clock::duration(30s));
  EXPECT_EQ(outbound->unreachable_for(ten - 1s), Clock::duration::zero());  // a clock reading earlier

  outbound->record_connect(tw::Status{}, ten + 40s);
  EXPECT_EQ(outbound->unreachable_for(ten + 41s), std::nullopt);
}

TEST(UnreachableClock, OtherFailuresNeitherStartNorStopIt) {
  auto outbound = make_outbound();
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  outbound->record_connect(failure(tw::Error::from_os(ECONNREFUSED)), t0);
  outbound->record_connect(failure(tw::Error("connect 10.0.0.1:443 timed out",
                                             std::make_error_code(std::errc::timed_out))),
                           t0);
  outbound->record_connect(failure(tw::Error("no addresses for node.example")), t0);
  EXPECT_EQ(outbound->unreachable_for(t0 + 1s), std::nullopt);

  outbound->record_connect(failure(tw::Error::from_os(EADDRNOTAVAIL)), t0 + 2s);
  outbound->record_connect(failure(tw::Error::from_os(ECONNREFUSED)), t0 + 3s);
  EXPECT_EQ(outbound->unreachable_for(t0 + 4s), Clock::duration(2s));
}

TEST(UnreachableClock, RecognisesTheKindInEveryForm) {
  struct Case {
    const char* name;
    tw::Error error;
    bool local_path;
  };
  const Case cases[] = {
      {"os code", tw::Error::from_os(ENETUNREACH), true},
      {"os code, address", tw::Error::from_os(EADDRNOTAVAIL), true},
      {"plain kind", tw::Error("unreachable", std::make_error_code(std::errc::network_unreachable)), true},
      {"plain kind, address", tw::Error("x", std::make_error_code(std::errc::address_not_available)), true},
      {"message only", tw::Error("Network is unreachable"), true},
      {"message only, address", tw::Error("Cannot assign requested address"), true},
      {"wrapped", tw::Error::from_os(ENETUNREACH).context("connect 198.51.100.1:443"), true},
      {"wrapped message", tw::Error("io: Network is unreachable (os error 101)").context("reality handshake"), true},
      {"refused", tw::Error::from_os(ECONNREFUSED), false},
      {"timed out", tw::Error::from_os(ETIMEDOUT), false},
      {"host unreachable", tw::Error::from_os(EHOSTUNREACH), false},
      {"protect refused", tw::Error("interface binding refused"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tw_engine::outbound::is_local_path_error(c.error), c.local_path) << c.name << ": " << c.error.report();
  }
}

}  // namespace
