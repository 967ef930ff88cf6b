/*
 * Answers HTTP and DNS over plain IPv4 sockets, with the making of replies kept apart from the
 * network loops. http_reply and dns_reply turn request bytes into reply bytes without touching a
 * socket, so they can be called on their own. Each server's start binds its socket and then hands
 * it to one thread, which polls, receives, calls the reply function and sends, one client at a
 * time. The destructor sets stop_, joins that thread and only then closes the socket.
 */
#include "internet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tw_lab {

namespace {

// inet_pton takes only dotted IPv4 text here, so a host name or an IPv6 address ends in the error.
tw::Result<sockaddr_in> address_of(const std::string& address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return tw::fail("parse address " + address);
  return a;
}

}  // namespace

std::string web_page_body() { return "Tarnwell lab: this page came from 203.0.113.80 through the tunnel.\n"; }

std::string http_reply(std::string_view request, bool from_client_link) {
  // Without a line end, find gives npos and substr takes the whole text, so a cut-off or empty
  // request still gets a reply.
  const std::string_view line = request.substr(0, request.find("\r\n"));
  auto reply = [](std::string_view status, const std::string& body) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                       status, body.size(), body);
  };
  // This check comes before any path is looked at, so even an unknown path or a malformed request
  // from that link gets 403.
  if (from_client_link) return reply("403 Forbidden", "not through the tunnel\n");
  // The space after the path makes the match exact: "GET /index.html?x=1 HTTP/1.1" falls through
  // to 404.
  if (line.starts_with("GET / ") || line.starts_with("GET /index.html ")) return reply("200 OK", web_page_body());
  if (line.starts_with("GET /api/v1/ping/ ")) return reply("200 OK", "pong\n");
  if (line.starts_with("GET ")) return reply("404 Not Found", "not here\n");
  return reply("400 Bad Request", "");
}

std::vector<std::uint8_t> dns_reply(const std::vector<std::uint8_t>& q, const std::map<std::string, std::string>& names) {
  // Header (12 bytes), one question: labels, type, class.
  if (q.size() < 17 || (q[2] & 0x80) != 0 || q[4] != 0 || q[5] != 1) return {};
  std::size_t at = 12;
  std::string name;
  while (at < q.size() && q[at] != 0) {
    const std::size_t length = q[at];
    // Labels are at most 63 bytes, so this also rejects compression pointers, which start at 0xc0.
    // The second test keeps the label and the byte after it inside the packet.
    if (length > 63 || at + 1 + length >= q.size()) return {};
    if (!name.empty()) name += '.';
    for (std::size_t i = 0; i < length; ++i) name += static_cast<char>(std::tolower(q[at + 1 + i]));
    at += 1 + length;
  }
  if (at + 5 > q.size()) return {};
  const std::size_t question_end = at + 5;
  const std::uint16_t type = static_cast<std::uint16_t>(q[at + 1] << 8 | q[at + 2]);
  // Copies the header and question only, so the id and the name's spelling come back unchanged.
  // Extra records after the question are dropped, which is why their counts are cleared below.
  std::vector<std::uint8_t> r(q.begin(), q.begin() + static_cast<long>(question_end));
  r[2] = static_cast<std::uint8_t>(0x84 | (q[2] & 0x01));  // answer, authoritative, RD copied
  r[3] = 0x00;
  r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0;
  const auto found = names.find(name);
  if (found == names.end()) {
    r[3] = 0x03;  // NXDOMAIN
    return r;
  }
  in_addr a{};
  // The name exists, so this is a success with no answers, not NXDOMAIN. An AAAA query for a known
  // name ends here.
  if (type != 1 || ::inet_pton(AF_INET, found->second.c_str(), &a) != 1) return r;  // no data of that type
  r[7] = 1;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
  // 0xc00c points back to the name at offset 12. Then come type A, class IN, 60 s to live and 4
  // address bytes, already in network order.
  const std::uint8_t answer[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, bytes[0], bytes[1], bytes[2], bytes[3]};
  r.insert(r.end(), std::begin(answer), std::end(answer));
  return r;
}

tw::Result<std::unique_ptr<HttpServer>> HttpServer::start(const std::string& address, std::uint16_t port) {
  auto a = TW_TRY(address_of(address, port));
  std::unique_ptr<HttpServer> s(new HttpServer());
  s->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(s->listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // On failure `s` is destroyed, and its destructor closes the socket; no thread has started yet.
  if (::bind(s->listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s->listener_, 64) != 0) {
    return tw::fail(tw::Error::last_os_error(fmt::format("listen on {}:{}", address, port)));
  }
  // The raw pointer stays good when the unique_ptr is moved to the caller, because the object
  // itself does not move.
  s->thread_ = std::thread([p = s.get()] { p->loop(); });
  return s;
}

HttpServer::~HttpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void HttpServer::loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const int peer = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &from_length, SOCK_CLOEXEC);
    if (peer < 0) continue;
    // 10.77.0.0/24
    const bool from_client_link = (ntohl(from.sin_addr.s_addr) & 0xffffff00u) == 0x0a4d0000u;
    // One short request per connection, read within 5 s.
    std::string request;
    char buffer[4096];
    // The size is checked before each read, so a request without a blank line ends at no more than
    // 16383 + 4096 bytes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
      pollfd q{peer, POLLIN, 0};
      if (::poll(&q, 1, 5'000) <= 0) break;
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // A timeout or an early close also leads here, and whatever was read is answered; nothing at
    // all gives 400.
    const std::string reply = http_reply(request, from_client_link);
    (void)!::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(peer);
  }
}

tw::Result<std::unique_ptr<DnsServer>> DnsServer::start(const std::string& address,
                                                         std::map<std::string, std::string> names) {
  auto a = TW_TRY(address_of(address, 53));
  std::unique_ptr<DnsServer> s(new DnsServer());
  // The names are set before the thread starts and not changed afterwards, so the loop reads them
  // without a lock.
  s->names_ = std::move(names);
  s->socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (::bind(s->socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return tw::fail(tw::Error::last_os_error(fmt::format("bind {}:53", address)));
  }
  s->thread_ = std::thread([p = s.get()] { p->loop(); });
  return s;
}

DnsServer::~DnsServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
}

void DnsServer::loop() {
  std::vector<std::uint8_t> buffer(1500);
  while (!stop_) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n <= 0) continue;
    const auto reply = dns_reply(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n), names_);
    // An empty reply means that nothing is sent, and the asking side sees only silence.
    if (!reply.empty()) {
      ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  }
}

}  // namespace tw_lab
