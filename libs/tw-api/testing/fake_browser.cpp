#include "tw_api/testing/fake_browser.h"

#include "socket_calls.h"

namespace tw_api::testing {

namespace {

using Clock = std::chrono::steady_clock;

net::Socket connect_loopback(std::uint16_t port) {
  const net::Socket fd = net::stream_socket();
  if (fd == net::kNoSocket) return net::kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    net::close(fd);
    return net::kNoSocket;
  }
  return fd;
}

// The value of `key` in the URL's query, undecoded.
std::string query_value(const std::string& url, const std::string& key) {
  const auto question = url.find('?');
  if (question == std::string::npos) return {};
  std::size_t at = question + 1;
  while (at < url.size()) {
    auto end = url.find('&', at);
    if (end == std::string::npos) end = url.size();
    const auto item = url.substr(at, end - at);
    if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string callback_request(std::string_view target) {
  std::string request = "GET ";
  request += target;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: fake\r\n\r\n";
  return request;
}

std::string valid_grant() { return "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"; }

FakeBrowser::FakeBrowser(std::vector<BrowserRequest> script)
    : script_(std::move(script)), opener_([this](const std::string& url) { return open(url); }) {}

FakeBrowser::~FakeBrowser() { join(); }

void FakeBrowser::join() {
  if (thread_.joinable()) thread_.join();
}

tw::Status FakeBrowser::open(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    url_ = url;
    port_ = static_cast<std::uint16_t>(std::stoul(query_value(url, "port")));
    challenge_ = query_value(url, "challenge");
  }
  thread_ = std::thread([this] { run(); });
  return {};
}

void FakeBrowser::run() {
  if (on_url_) on_url_(port(), challenge());
  for (const auto& request : script_) {
    BrowserAnswer answer;
    const auto started = Clock::now();
    const net::Socket fd = connect_loopback(port());
    if (fd != net::kNoSocket) {
      answer.connected = true;
      if (request.trickle) {
        for (char c : request.bytes) {
          if (::send(fd, &c, 1, net::kNoSignal) != 1) break;
          // Stop trickling once the listener has answered and closed.
          pollfd p{fd, POLLIN, 0};
          if (net::poll(&p, 1, static_cast<int>(request.trickle->count())) > 0) break;
        }
      } else if (!request.bytes.empty()) {
        (void)::send(fd, request.bytes.data(), static_cast<int>(request.bytes.size()), net::kNoSignal);
      }
      // Read the answer to its end; a listener that never answers is cut off at 20 s.
      const auto give_up = Clock::now() + std::chrono::seconds(20);
      char buffer[4096];
      while (Clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (net::poll(&p, 1, 100) <= 0) continue;
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.bytes.append(buffer, static_cast<std::size_t>(got));
      }
      net::close(fd);
    }
    answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
}

std::vector<BrowserAnswer> FakeBrowser::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

std::uint16_t FakeBrowser::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

std::string FakeBrowser::challenge() const {
  std::lock_guard lock(mutex_);
  return challenge_;
}

std::string FakeBrowser::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

bool loopback_connects(std::uint16_t port) {
  const net::Socket fd = connect_loopback(port);
  if (fd == net::kNoSocket) return false;
  net::close(fd);
  return true;
}

}  // namespace tw_api::testing
