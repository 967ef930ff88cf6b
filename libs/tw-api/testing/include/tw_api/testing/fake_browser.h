#pragma once
// A browser for tests of the loopback sign-in: as the URL opener it reads the port and
// the challenge from the sign-in URL, then, from a thread of its own, opens one raw TCP
// connection per scripted request, writes the hand-made bytes and keeps the answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_url_opener.h"
#include "platform/url_opener.h"

namespace tw_api::testing {

struct BrowserRequest {
  std::string bytes;
  // When set, the bytes go out one at a time with this pause between them.
  std::optional<std::chrono::milliseconds> trickle;
};

struct BrowserAnswer {
  std::string bytes;                   // everything the listener sent before closing
  std::chrono::milliseconds took{0};   // from the connect to the close
  bool connected = false;
};

// The target of a valid callback: "GET /?grant=<64 hex> HTTP/1.1".
std::string callback_request(std::string_view target);
std::string valid_grant();

class FakeBrowser {
 public:
  explicit FakeBrowser(std::vector<BrowserRequest> script);
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // The opener to hand to the sign-in: the system's https check, then this browser.
  std::function<tw::Status(const std::string&)> open_url() {
    return [this](const std::string& url) { return opener_.open(url); };
  }
  // Called on the browser's thread once the URL is read, before the first request.
  void on_url(std::function<void(std::uint16_t port, const std::string& challenge)> hook) { on_url_ = std::move(hook); }

  // Waits for the script to finish.
  void join();
  std::vector<BrowserAnswer> answers() const;
  std::uint16_t port() const;
  std::string challenge() const;
  std::string url() const;

 private:
  tw::Status open(const std::string& url);
  void run();

  std::vector<BrowserRequest> script_;
  std::function<void(std::uint16_t, const std::string&)> on_url_;
  platform::FakeUrlOpener opener_;
  mutable std::mutex mutex_;
  std::vector<BrowserAnswer> answers_;
  std::uint16_t port_ = 0;
  std::string challenge_;
  std::string url_;
  std::thread thread_;
};

// One connection to 127.0.0.1:port: true when the system accepted it.
bool loopback_connects(std::uint16_t port);

}  // namespace tw_api::testing
