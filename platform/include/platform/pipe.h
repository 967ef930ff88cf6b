#pragma once
// The local pipe between the GUI and the privileged service: a server that owns one name
// and hands out each accepted client with its process credentials, and a client that opens
// the name without waiting and learns who owns it. On Linux a pipe is a Unix domain socket;
// the caller names it by its socket path, so tests can use folders of their own. On Windows
// it is a named pipe ("\\.\pipe\name") and the path is that name.
//
// Every descriptor is close-on-exec (not inheritable), so a launched helper inherits none.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#ifdef _WIN32
#include <asio/windows/stream_handle.hpp>
#include <string>
#else
#include <asio/generic/stream_protocol.hpp>
#endif

#include "tw/result.h"

namespace platform {

#ifdef _WIN32
// An overlapped pipe handle; Windows has no user ids, a user is a SID.
using StreamSocket = asio::windows::stream_handle;
#else
using StreamSocket = asio::generic::stream_protocol::socket;
#endif

// The process at the other end of a pipe, as the system recorded it: for an accepted client
// its connecting process, for an opened pipe the process that made the server.
struct PeerCredentials {
  pid_t pid = 0;
#ifdef _WIN32
  // The user as a SID text ("S-1-5-18").
  std::string sid;
#else
  uid_t uid = 0;
#endif
  bool operator==(const PeerCredentials&) const = default;
};

struct PipeEnd {
  StreamSocket socket;
  // The error when the system could not tell.
  tw::Result<PeerCredentials> peer;
};

// True for the error of an open that found every instance of the pipe busy.
bool pipe_busy(const tw::Error& error);

// True when the pipe was made by the administrator (root; on Windows LocalSystem or the
// Administrators group): only such a pipe may be trusted to be the service, whatever the
// file's mode.
bool owner_trusted(const PeerCredentials& owner);

// An accept error after which the server has no instance left to wait on (the next one
// could not be made), with the text of `cause`. Any other accept error leaves the server
// ready for the next client.
tw::Error instance_lost(const tw::Error& cause);
bool pipe_instance_lost(const tw::Error& error);

class PipeServer {
 public:
  virtual ~PipeServer() = default;
  // The next client, with its credentials. Let a pending accept end (abort its task)
  // before the server goes. A failed wait for a client is an error of its own; when no
  // instance could be made for the next client, the error is pipe_instance_lost().
  virtual asio::awaitable<tw::Result<PipeEnd>> accept() = 0;
};

class Pipes {
 public:
  virtual ~Pipes() = default;
  // Makes the first and only server of `path`. Fails when another server holds the name;
  // a name left behind by a server that is gone is taken over. The folder is secured for
  // the administrator and the pipe can be opened by every local user.
  virtual tw::Result<std::unique_ptr<PipeServer>> serve(asio::any_io_executor executor,
                                                        const std::filesystem::path& path) = 0;
  // Opens the pipe at once; pipe_busy() when every instance is busy, so the caller decides
  // whether to retry.
  virtual tw::Result<PipeEnd> open(asio::any_io_executor executor, const std::filesystem::path& path) = 0;
};

// The system's pipes: Unix domain sockets with a lock file beside each name; on Windows
// named pipes with the service's security descriptor.
Pipes& system_pipes();

}  // namespace platform
