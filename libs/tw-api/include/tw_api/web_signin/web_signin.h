#pragma once
// The browser sign-in: a one-shot HTTP listener on 127.0.0.1 waits for the site to send
// the browser back with a one-time grant (or an error), with a PKCE S256 challenge in
// the page's URL. Blocking throughout; callers run it on a blocking worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/result.h"

namespace tw_api::web_signin {

struct PkcePair {
  std::string verifier;   // 64 characters of the RFC 7636 unreserved set
  std::string challenge;  // base64url(SHA-256(verifier)), 43 characters
};

// The four texts of the pages, in the caller's UI language.
struct SignInPageTexts {
  std::string success_title;
  std::string success_body;
  std::string cancelled_title;
  std::string failed_title;
  bool operator==(const SignInPageTexts&) const = default;
};

class SignInError {
 public:
  enum class Kind { Cancelled, TimedOut, Denied, Other };

  static SignInError cancelled() { return SignInError(Kind::Cancelled, {}); }
  static SignInError timed_out() { return SignInError(Kind::TimedOut, {}); }
  static SignInError denied(std::string code) { return SignInError(Kind::Denied, std::move(code)); }
  static SignInError other(std::string text) { return SignInError(Kind::Other, std::move(text)); }

  Kind kind() const { return kind_; }
  // The site's code for Denied, the failure text for Other, empty otherwise.
  const std::string& detail() const { return detail_; }
  // "cancelled", "timed out", "denied: {code}", or the text of Other unchanged.
  std::string display() const;

  bool operator==(const SignInError&) const = default;

 private:
  SignInError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

struct CallbackOutcome {
  enum class Kind { KeepWaiting, Granted, Finished };
  Kind kind = Kind::KeepWaiting;
  std::string grant;                 // Granted
  std::optional<SignInError> error;  // Finished

  static CallbackOutcome keep_waiting() { return {}; }
};

struct Granted {
  std::string grant;
  std::string verifier;
  bool operator==(const Granted&) const = default;
};

using SignInResult = std::expected<Granted, SignInError>;

using Clock = std::chrono::steady_clock;

// Limits of reading one request. A whole request must arrive by `request_limit` after
// the accept, each read waits at most `receive_timeout`, and `stop` (the cancel flag or
// the overall deadline) is looked at every `stop_check` while reading, so a client that
// trickles bytes cannot hold the listener.
struct ReadLimits {
  std::chrono::milliseconds receive_timeout{5000};
  std::chrono::milliseconds request_limit{5000};
  std::chrono::milliseconds stop_check{100};
  std::function<bool()> stop;
};

struct SignInTimings {
  std::chrono::milliseconds deadline{std::chrono::seconds(600)};  // from opening the browser
  std::chrono::milliseconds accept_poll{100};
  std::chrono::milliseconds receive_timeout{5000};
  std::chrono::milliseconds request_limit{5000};
};

std::string make_verifier();
PkcePair make_pkce_pair();
// The challenge of a verifier: SHA-256 of its bytes, base64url without padding.
std::string challenge_of(std::string_view verifier);
// "{origin}/auth/desktop/?port={port}&challenge={challenge}", trailing '/' of the origin
// stripped, the challenge percent-encoded.
std::string signin_url(std::string_view origin, std::uint16_t port, std::string_view challenge);

std::string url_decode(std::string_view text);
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);
std::string html_escape(std::string_view text);

// The answers the listener sends.
std::string not_found_answer();
std::string page_answer(std::string_view heading, std::string_view paragraph);

// Reads one request from the accepted socket `fd` within `limits`, answers it and
// closes the socket (it takes the descriptor over).
#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // a SOCKET
#else
using NativeSocket = int;
#endif
CallbackOutcome serve_callback(NativeSocket fd, const SignInPageTexts& texts, const ReadLimits& limits = {});

// Opens a URL in the default browser (platform::UrlOpener::open of the system's opener,
// or a test's).
using OpenUrl = std::function<tw::Status(const std::string& url)>;

// The whole wait: listener, browser, callback. `cancel` may be set from another thread.
SignInResult sign_in(std::string_view origin, const SignInPageTexts& texts,
                     std::shared_ptr<std::atomic<bool>> cancel, const OpenUrl& open_url,
                     const SignInTimings& timings = {});

}  // namespace tw_api::web_signin
