#pragma once
// A local HTTPS fake of the service, on cpp-httplib's SSLServer, bound to 127.0.0.1 on a
// port of the system's choice. Run two for the primary and the fallback host.
//
//   auto ca = fake_service::TestCa::create();
//   auto fake = fake_service::FakeService::start(*ca->issue("fake", {"127.0.0.1"}));
//   (*fake)->answer("GET", "/v1/countries", Answer::json(R"({"ok":true,"data":{}})"));
//   client base URL: (*fake)->base_url()            "https://127.0.0.1:PORT/api"
//   (*fake)->requests()                              method, target, headers, body
//
// Answers are scripted per method and path (the path after "/api", without the query);
// an unscripted request gets 404 {"ok":false,"error":"not scripted"}. An answer with an
// etag is sent with that ETag (quoted) and turns into 304 for a request whose
// If-None-Match names it. Modes:
//   down       the port refuses connections (held by a socket that does not listen)
//   mute       requests are read and logged but not answered until the mode ends
//   oversize   every answer is a 200 body of that many bytes, with or without a length
// Every request is logged before it is answered, in every mode but down.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_service/test_ca.h"
#include "tw/result.h"

namespace fake_service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;
  std::optional<std::string> etag;     // without quotes
  std::chrono::milliseconds delay{0};       // wait this long before answering
  std::chrono::milliseconds body_stall{0};  // send half the body, wait, then the rest

  static Answer json(std::string body, int status = 200);
  static Answer text(std::string body, int status, std::string content_type = "text/plain; charset=utf-8");
  // The body is the gzip stream of `plain`, sent as application/gzip (no Content-Encoding).
  static Answer gzip(std::string_view plain);
};

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // decoded path without the query
  HeaderList headers;  // as received, in no particular order
  std::string body;
  int remote_port = 0;  // the client's end of the connection: equal ports, one connection

  // The first header of that name (ASCII case ignored), or null.
  const std::string* header(std::string_view name) const;
};

struct Oversize {
  std::size_t bytes = 0;
  bool chunked = false;  // no Content-Length: the reader finds out while reading
};

// RFC 1952 gzip of `plain`.
std::string gzip_bytes(std::string_view plain);

class FakeService {
 public:
  static tw::Result<std::unique_ptr<FakeService>> start(const Identity& identity);
  // On this port of 127.0.0.1 (0: one of the system's choice).
  static tw::Result<std::unique_ptr<FakeService>> start(const Identity& identity, std::uint16_t port);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  std::string origin() const;    // "https://127.0.0.1:PORT"
  std::string base_url() const;  // origin() + "/api"

  // Replaces the answer for this method and path ("/v1/connect").
  void answer(const std::string& method, const std::string& path, Answer a);
  // Answers this method and path by calling `responder` with the logged request (a
  // stateful fake: a password check, a token per sign-in); it runs on a server thread.
  using Responder = std::function<Answer(const LoggedRequest&)>;
  void respond(const std::string& method, const std::string& path, Responder responder);
  // The answer for everything not scripted.
  void answer_others(Answer a);

  std::vector<LoggedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

  tw::Status set_down(bool down);
  void set_mute(bool mute);
  void set_oversize(std::optional<Oversize> oversize);

  struct State;

 private:
  explicit FakeService(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace fake_service
