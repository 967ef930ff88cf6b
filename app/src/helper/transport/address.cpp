/*
 * Turns address strings into typed IPC addresses and refuses the rest with an exact text. The
 * prefix picks the form: pipe names are checked by their characters, TCP addresses go through the
 * literal socket address parser and then the loopback test. A parsed pipe can later be mapped to
 * the path that is opened for it.
 */
#include "helper/transport/address.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace tarnwell::helper::transport {
namespace {

constexpr std::string_view kPipePrefix = R"(\\.\pipe\)";

tw::Result<PipeAddress> parse_pipe(std::string_view path) {
  // The nine-character prefix alone passes, with an empty name. Two dots in a row are refused
  // anywhere, so a..b fails where a.b passes.
  const bool well_formed = path.size() >= kPipePrefix.size() && path.starts_with(kPipePrefix) &&
                           path.find("..") == std::string_view::npos &&
                           // The name becomes a file name here: a slash would lead out of
                           // the pipe folder (an absolute one replaces it), a NUL cut it.
                           path.find('/') == std::string_view::npos &&
                           path.find('\0') == std::string_view::npos;
  if (!well_formed) return tw::fail(fmt::format("bad pipe name {}", path));
  return PipeAddress{std::string(path)};
}

tw::Result<TcpAddress> parse_tcp(std::string_view text) {
  auto endpoint = parse_socket_address(text);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()).context("bad tcp address"));
  const asio::ip::address address = endpoint->address();
  // Tested on the parsed number, not the text, so every spelling of an address gets the same
  // answer.
  if (!is_loopback(address)) return tw::fail("IPC must stay on loopback");
  return TcpAddress{*endpoint, std::string(text)};
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Five digits reach 99999 at most, so the value cannot overflow and only the range check is
  // left: 65536 is parsed, then refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be the end of the text: "90x" stops at the x. A minus sign fails at once, as the
  // type is unsigned.
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

tw::Result<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  const auto bad = [] { return tw::fail("invalid socket address syntax"); };
  std::string host;
  std::string_view port_text;
  int family = AF_INET;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // A colon must follow the bracket directly. For "[::1]:9000" close is 4, the host is the 3
    // characters from 1, and the port starts at 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    family = AF_INET6;
  } else {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return bad();
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  const auto port = parse_port(port_text);
  if (!port) return bad();
  // inet_pton takes only literals: dotted quads without leading zeros, IPv6 without a scope.
  if (family == AF_INET) {
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return bad();
    // inet_pton writes network byte order, while address_v4 takes its number in host order.
    return asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(a.s_addr)), *port);
  }
  asio::ip::address_v6::bytes_type bytes{};
  if (::inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) return bad();
  return asio::ip::tcp::endpoint(asio::ip::address_v6(bytes), *port);
}

bool is_loopback(const asio::ip::address& address) {
  return address.is_v4() ? (address.to_v4().to_uint() >> 24) == 127 : address.to_v6() == asio::ip::address_v6::loopback();
}

// Prefixes are matched with their case, so "Tcp:" falls through to the last error.
tw::Result<Address> parse_address(std::string_view address) {
  if (address.starts_with("unix:")) {
    return tw::fail(fmt::format("unix sockets unsupported here ({})", address.substr(5)));
  }
  if (address.starts_with("pipe:")) {
    auto pipe = parse_pipe(address.substr(5));
    if (!pipe) return std::unexpected(std::move(pipe.error()));
    return Address(std::move(*pipe));
  }
  if (address.starts_with("tcp:")) {
    auto tcp = parse_tcp(address.substr(4));
    if (!tcp) return std::unexpected(std::move(tcp.error()));
    return Address(std::move(*tcp));
  }
  return tw::fail(fmt::format("bad IPC address {}", address));
}

std::filesystem::path pipe_socket_path(const PipeAddress& pipe, const std::filesystem::path& folder) {
  // Relies on the prefix that parse_pipe has checked: substr throws on a path shorter than it.
  const std::string name = pipe.path.substr(kPipePrefix.size());
#ifdef _WIN32
  // A real named pipe: its name in the folder of pipes (\\.\pipe), as written.
  const std::u8string utf8(name.begin(), name.end());
  return std::filesystem::path(folder.native() + L"\\" + std::filesystem::path(utf8).native());
#else
  return folder / (name + ".sock");
#endif
}

}  // namespace tarnwell::helper::transport
