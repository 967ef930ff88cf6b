// One callback request at a time over a socket pair: what each target gives.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tw_api/testing/fake_browser.h"
#include "tw_api/web_signin/web_signin.h"

namespace ws = tw_api::web_signin;
using tw_api::testing::callback_request;
using tw_api::testing::valid_grant;
using namespace std::chrono_literals;

namespace {

const ws::SignInPageTexts TEXTS{"Signed in", "Back to the app", "Sign-in cancelled", "Sign-in failed"};

struct Served {
  ws::CallbackOutcome outcome;
  std::string answer;
};

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

Served serve(const std::string& request, const ws::ReadLimits& limits = {}) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(::send(pair[1], request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  Served served;
  served.outcome = ws::serve_callback(pair[0], TEXTS, limits);
  served.answer = read_all(pair[1]);
  ::close(pair[1]);
  return served;
}

using Kind = ws::CallbackOutcome::Kind;

TEST(ServeCallback, TargetsAndTheirAnswers) {
  const std::string g = valid_grant();
  std::string upper = g;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string request;
    Kind kind;
    std::string page;  // the heading sent, or "" for the 404 answer
    std::string code;  // the Denied code, or "cancelled"
  };
  const std::vector<Case> cases = {
      {callback_request("/?grant=" + g), Kind::Granted, "Signed in", ""},
      {callback_request("/?state=1&grant=" + g + "&grant=" + std::string(64, 'f')), Kind::Granted, "Signed in", ""},
      {callback_request("/?grant=" + upper), Kind::KeepWaiting, "", ""},
      {callback_request("/?grant=" + g.substr(1)), Kind::KeepWaiting, "", ""},
      {callback_request("/?grant=" + g + "0"), Kind::KeepWaiting, "", ""},
      {callback_request("/?grant="), Kind::KeepWaiting, "", ""},
      {callback_request("/"), Kind::KeepWaiting, "", ""},
      {callback_request("/favicon.ico"), Kind::KeepWaiting, "", ""},
      {callback_request("/auth?grant=" + g), Kind::KeepWaiting, "", ""},
      {callback_request("http://127.0.0.1:4000/?grant=" + g), Kind::KeepWaiting, "", ""},
      {"GET", Kind::KeepWaiting, "", ""},
      {"GET\r\n\r\n", Kind::KeepWaiting, "", ""},
      {"", Kind::KeepWaiting, "", ""},
      {callback_request("/?error=access_denied"), Kind::Finished, "Sign-in cancelled", "cancelled"},
      {callback_request("/?error=conflict"), Kind::Finished, "Sign-in failed", "conflict"},
      {callback_request("/?error="), Kind::Finished, "Sign-in failed", ""},
      {callback_request("/?error=x&grant=" + g), Kind::Finished, "Sign-in failed", "x"},
      {callback_request("/?grant=" + g + "&error=access_denied"), Kind::Finished, "Sign-in cancelled", "cancelled"},
      {callback_request("/?error=a+b%21"), Kind::Finished, "Sign-in failed", "a b!"},
      // Any Unicode white space separates the tokens of the request line.
      {"GET\t /?grant=" + g + "\xC2\xA0HTTP/1.1\r\n\r\n", Kind::Granted, "Signed in", ""},
      {"  GET   /?grant=" + g + "\r\n\r\n", Kind::Granted, "Signed in", ""},
      {"GET /?grant=" + g, Kind::Granted, "Signed in", ""},
      {"GET\xE3\x80\x80/?error=conflict\n\n", Kind::Finished, "Sign-in failed", "conflict"},
  };
  ws::ReadLimits quick;
  quick.receive_timeout = 200ms;
  quick.request_limit = 200ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Served served = serve(c.request, quick);
    EXPECT_EQ(served.outcome.kind, c.kind);
    if (c.page.empty()) {
      EXPECT_EQ(served.answer, ws::not_found_answer());
    } else if (c.page == "Signed in") {
      EXPECT_EQ(served.answer, ws::page_answer("Signed in", "Back to the app"));
    } else {
      EXPECT_EQ(served.answer, ws::page_answer(c.page, ""));
    }
    if (c.kind == Kind::Granted) {
      EXPECT_EQ(served.outcome.grant, g);
    }
    if (c.kind == Kind::Finished) {
      ASSERT_TRUE(served.outcome.error);
      if (c.code == "cancelled") {
        EXPECT_EQ(*served.outcome.error, ws::SignInError::cancelled());
      } else {
        EXPECT_EQ(*served.outcome.error, ws::SignInError::denied(c.code));
      }
    }
  }
}

TEST(ServeCallback, ReadingStopsAtTheCapAndParsesWhatArrived) {
  // No blank line, 20000 bytes: reading ends at the cap instead of the timeout.
  const std::string request = "GET /?grant=" + valid_grant() + " HTTP/1.1\r\nX: " + std::string(20000, 'a');
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::thread writer([&] { (void)::send(pair[1], request.data(), request.size(), MSG_NOSIGNAL); });
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = ws::serve_callback(pair[0], TEXTS);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  writer.join();
  ::close(pair[1]);
  EXPECT_EQ(outcome.kind, Kind::Granted);
}

TEST(ServeCallback, APeerThatIsGoneDoesNotChangeTheOutcome) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string request = callback_request("/?error=conflict");
  ASSERT_GT(::send(pair[1], request.data(), request.size(), 0), 0);
  ::close(pair[1]);
  const auto outcome = ws::serve_callback(pair[0], TEXTS);
  ASSERT_EQ(outcome.kind, Kind::Finished);
  EXPECT_EQ(*outcome.error, ws::SignInError::denied("conflict"));
}

}  // namespace
