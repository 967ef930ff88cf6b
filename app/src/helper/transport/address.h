#pragma once
// IPC addresses: "tcp:" with a literal loopback socket address, or "pipe:" with a path
// under \\.\pipe\. Pure: nothing here touches the network or the file system.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <asio/ip/tcp.hpp>

#include "tw/result.h"

namespace tarnwell::helper::transport {

struct TcpAddress {
  asio::ip::tcp::endpoint endpoint;
  std::string text;  // as written after the prefix, for error texts
};

struct PipeAddress {
  std::string path;  // \\.\pipe\<name>
};

using Address = std::variant<TcpAddress, PipeAddress>;

// 127.0.0.0/8 or ::1: the only hosts IPC goes to or takes peers from.
bool is_loopback(const asio::ip::address& address);

// The address's form, or the error connect reports for it.
tw::Result<Address> parse_address(std::string_view address);

// A socket address with a literal host: "a.b.c.d:port" or "[v6]:port". Host names are not
// resolved. The error's text is the parser's reason.
tw::Result<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// The Unix socket that stands for a pipe here: \\.\pipe\<name> is <folder>/<name>.sock, so
// the service's pipe \\.\pipe\tarnwelld is /run/tarnwell/tarnwelld.sock.
std::filesystem::path pipe_socket_path(const PipeAddress& pipe, const std::filesystem::path& folder);

}  // namespace tarnwell::helper::transport
