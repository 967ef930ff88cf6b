#include "../socket_calls.h"
#include "internal.h"
#include "tw_api/web_signin/web_signin.h"

namespace tw_api::web_signin {

namespace {

constexpr std::size_t READ_SIZE = 1024;
constexpr std::size_t REQUEST_CAP = 16384;
constexpr std::size_t GRANT_LENGTH = 64;

bool is_grant(std::string_view value) {
  if (value.size() != GRANT_LENGTH) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

class Socket {
 public:
  explicit Socket(net::Socket fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ != net::kNoSocket) net::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  net::Socket get() const { return fd_; }

 private:
  net::Socket fd_;
};

// Reads until the end of the headers, the cap, the peer's end, a failed or timed-out
// read, the whole-request limit, or a stop request.
std::string read_request(net::Socket fd, const ReadLimits& limits) {
  std::string buffer;
  buffer.reserve(2048);
  const auto request_deadline = Clock::now() + limits.request_limit;
  auto read_deadline = Clock::now() + limits.receive_timeout;
  char chunk[READ_SIZE];
  while (buffer.find("\r\n\r\n") == std::string::npos && buffer.size() < REQUEST_CAP) {
    if (limits.stop && limits.stop()) break;
    const auto now = Clock::now();
    const auto until = std::min(request_deadline, read_deadline);
    if (now >= until) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    const auto slice = std::min(left, limits.stop_check);
    pollfd p{fd, POLLIN, 0};
    const int ready = net::poll(&p, 1, static_cast<int>(slice.count()));
    if (ready < 0 && net::last_error() != net::kInterrupted) break;
    if (ready <= 0) continue;
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && (net::last_error() == net::kInterrupted || net::last_error() == net::kWouldBlock)) continue;
    if (got <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
    read_deadline = Clock::now() + limits.receive_timeout;
  }
  return buffer;
}

// The whole answer, retrying interrupted and short sends; a peer that went away is no
// signal to this process.
void send_all(net::Socket fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd, bytes.data(), static_cast<int>(bytes.size()), net::kNoSignal);
    if (sent < 0 && net::last_error() == net::kInterrupted) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

CallbackOutcome serve_callback(NativeSocket fd, const SignInPageTexts& texts, const ReadLimits& limits) {
  Socket socket(static_cast<net::Socket>(fd));
  // Blocking, with a send timeout so a peer that never reads cannot hold the answer.
  net::set_send_timeout(socket.get(), limits.receive_timeout);

  const std::string text = lossy_utf8(read_request(socket.get(), limits));
  const std::string target = request_target(text);
  const auto question = target.find('?');
  const std::string_view path = std::string_view(target).substr(0, question);
  const std::string_view query =
      question == std::string::npos ? std::string_view() : std::string_view(target).substr(question + 1);

  CallbackOutcome outcome;
  std::string answer;
  const std::pair<std::string, std::string>* error = nullptr;
  const std::pair<std::string, std::string>* grant = nullptr;
  const auto pairs = path == "/" ? parse_query(query) : decltype(parse_query(query)){};
  for (const auto& pair : pairs) {
    if (!error && pair.first == "error") error = &pair;
    if (!grant && pair.first == "grant") grant = &pair;
  }
  if (path != "/") {
    answer = not_found_answer();
  } else if (error) {
    outcome.kind = CallbackOutcome::Kind::Finished;
    if (error->second == "access_denied") {
      outcome.error = SignInError::cancelled();
      answer = page_answer(texts.cancelled_title, "");
    } else {
      outcome.error = SignInError::denied(error->second);
      answer = page_answer(texts.failed_title, "");
    }
  } else if (grant && is_grant(grant->second)) {
    outcome.kind = CallbackOutcome::Kind::Granted;
    outcome.grant = grant->second;
    answer = page_answer(texts.success_title, texts.success_body);
  } else {
    answer = not_found_answer();
  }
  send_all(socket.get(), answer);
  return outcome;
}

}  // namespace tw_api::web_signin
