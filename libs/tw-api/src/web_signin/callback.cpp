#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"
#include "tw_api/web_signin/web_signin.h"

namespace tw_api::web_signin {

namespace {

constexpr std::size_t READ_SIZE = 1024;
constexpr std::size_t REQUEST_CAP = 16384;
constexpr std::size_t GRANT_LENGTH = 64;

constexpr std::string_view PAGE_HEAD =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tarnwell</title><style>"
    "body{font-family:-apple-system,Segoe UI,Roboto,sans-serif;background:#F5F5F9;color:#0B0B1A;"
    "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}"
    ".c{background:#fff;border:1px solid #E4E4ED;border-radius:18px;padding:32px 36px;"
    "text-align:center;max-width:420px}"
    ".b{width:48px;height:48px;border-radius:12px;background:linear-gradient(135deg,#5145E5,#783AEC);"
    "margin:0 auto 16px}"
    "h1{font-size:20px;margin:0 0 8px}p{color:#6C6C87;margin:0;font-size:14px}"
    "</style></head><body><div class=\"c\"><div class=\"b\"></div><h1>";

bool is_grant(std::string_view value) {
  if (value.size() != GRANT_LENGTH) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Decodes one code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + n > text.size()) n = text.size() - i;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until the end of the headers, the cap, the peer's end, a failed or timed-out
// read, the whole-request limit, or a stop request.
std::string read_request(int fd, const ReadLimits& limits) {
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
    const int ready = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
    read_deadline = Clock::now() + limits.receive_timeout;
  }
  return buffer;
}

// The whole answer, retrying interrupted and short sends; a peer that went away is no
// signal to this process.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

std::string request_target(std::string_view text) {
  auto line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t tokens = 0;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t at = i;
    if (!is_unicode_space(next_code_point(line, i))) {
      if (start == std::string_view::npos) start = at;
      continue;
    }
    if (start != std::string_view::npos) {
      if (++tokens == 2) return std::string(line.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos && ++tokens == 2) return std::string(line.substr(start));
  return "/";
}

std::string not_found_answer() {
  return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string page_answer(std::string_view heading, std::string_view paragraph) {
  std::string page(PAGE_HEAD);
  page += html_escape(heading);
  page += "</h1><p>";
  page += html_escape(paragraph);
  page += "</p></div></body></html>";
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  answer += std::to_string(page.size());
  answer += "\r\nConnection: close\r\n\r\n";
  answer += page;
  return answer;
}

CallbackOutcome serve_callback(int fd, const SignInPageTexts& texts, const ReadLimits& limits) {
  Socket socket(fd);
  // Blocking, with a send timeout so a peer that never reads cannot hold the answer.
  const timeval send_timeout{static_cast<time_t>(limits.receive_timeout.count() / 1000),
                             static_cast<suseconds_t>(limits.receive_timeout.count() % 1000 * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);

  const std::string text = lossy_utf8(read_request(fd, limits));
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
  send_all(fd, answer);
  return outcome;
}

}  // namespace tw_api::web_signin
