// Pipes as Windows named pipes. The server keeps one instance waiting for the next client;
// the first instance is made with FILE_FLAG_FIRST_PIPE_INSTANCE, so a name that another
// process holds (a running service, or a squatter that made it first) fails the serve.
// The security descriptor lets every authenticated user open the pipe for reading and
// writing but not make instances of it; the client checks who owns the pipe it opened.
#include "platform/pipe.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/overlapped_ptr.hpp>

#include "file_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// LocalSystem and Administrators: everything; Authenticated Users: FILE_GENERIC_READ,
// FILE_WRITE_DATA and FILE_WRITE_ATTRIBUTES, but not FILE_CREATE_PIPE_INSTANCE.
constexpr const wchar_t* kPipeSddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12018b;;;AU)";
constexpr DWORD kBufferSize = 65536;
// FILE_GENERIC_READ + FILE_WRITE_DATA: a client reads, writes and may read the owner.
constexpr DWORD kClientAccess = 0x0012008B;
constexpr const char* kSystemSid = "S-1-5-18";
constexpr const char* kAdministratorsSid = "S-1-5-32-544";

PeerCredentials credentials(DWORD pid, const std::string& sid) {
  PeerCredentials out;
  out.pid = static_cast<pid_t>(pid);
  out.sid = sid;
  return out;
}

// The user of the process at the client end of a connected instance.
tw::Result<PeerCredentials> client_of(HANDLE pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeClientProcessId(pipe, &pid)) return tw::fail(win::last_error("read pipe client"));
  win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return tw::fail(win::last_error("open pipe client"));
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return tw::fail(win::last_error("open client token"));
  win::Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return tw::fail(win::last_error("read client user"));
  }
  return credentials(pid, win::sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid));
}

// The owner of an opened pipe and the process that serves it.
tw::Result<PeerCredentials> server_of(HANDLE pipe) {
  auto owner = win::owner_of(pipe, SE_FILE_OBJECT);
  if (!owner) return tw::fail(std::move(owner).error());
  ULONG pid = 0;
  ::GetNamedPipeServerProcessId(pipe, &pid);
  return credentials(pid, *owner);
}

tw::Result<StreamSocket> adopt(asio::any_io_executor executor, HANDLE h) {
  StreamSocket stream(std::move(executor));
  asio::error_code ec;
  stream.assign(h, ec);
  if (ec) {
    ::CloseHandle(h);
    return tw::fail(tw::Error::from_os(ec.value()));
  }
  return stream;
}

tw::Result<StreamSocket> create_instance(const asio::any_io_executor& executor, const fs::path& name, bool first) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return tw::fail(win::last_error("parse pipe SDDL"));
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE h = ::CreateNamedPipeW(name.c_str(), open_mode,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, &attributes);
  const DWORD code = ::GetLastError();
  ::LocalFree(descriptor);
  if (h == INVALID_HANDLE_VALUE) return tw::fail(win::os_error(code));
  return adopt(executor, h);
}

// Ends a pending wait for a client when the waiting task is cancelled (aborted).
struct CancelWait {
  HANDLE pipe;
  OVERLAPPED* overlapped;
  void operator()(asio::cancellation_type type) const {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) != asio::cancellation_type::none) {
      ::CancelIoEx(pipe, overlapped);
    }
  }
};

// Waits, overlapped, for a client on `pipe`; a client that connected between the
// instance's creation and this call counts as connected. Cancellation ends the wait with
// operation_aborted.
template <typename Token>
auto async_wait_for_client(StreamSocket& pipe, Token&& token) {
  return asio::async_initiate<Token, void(asio::error_code)>(
      [](auto handler, StreamSocket* instance) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        asio::windows::overlapped_ptr op(instance->get_executor(),
                                         [h = std::move(handler), slot](asio::error_code ec, std::size_t) mutable {
                                           if (slot.is_connected()) slot.clear();
                                           std::move(h)(ec);
                                         });
        // Installed before the wait starts, so a completion on another thread clears it.
        if (slot.is_connected()) slot.template emplace<CancelWait>(instance->native_handle(), op.get());
        const BOOL ok = ::ConnectNamedPipe(instance->native_handle(), op.get());
        const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
        if (ok || code == ERROR_IO_PENDING) {
          op.release();  // the completion port reports the end
        } else if (code == ERROR_PIPE_CONNECTED) {
          op.complete(asio::error_code(), 0);
        } else {
          op.complete(asio::error_code(static_cast<int>(code), asio::system_category()), 0);
        }
      },
      token, &pipe);
}

class NamedPipeServer final : public PipeServer {
 public:
  NamedPipeServer(asio::any_io_executor executor, fs::path name, StreamSocket first)
      : executor_(std::move(executor)), name_(std::move(name)), current_(std::move(first)) {}

  asio::awaitable<tw::Result<PipeEnd>> accept() override {
    asio::error_code ec;
    auto wait = async_wait_for_client(*current_, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(wait);
    if (ec) {
      // The instance is unusable after a failed wait: a fresh one takes its place.
      auto fresh = create_instance(executor_, name_, false);
      if (!fresh) co_return tw::fail(instance_lost(fresh.error()));
      current_ = std::move(*fresh);
      co_return tw::fail(tw::Error::from_os(ec.value()));
    }
    // There is always an instance waiting for the next client.
    auto next = create_instance(executor_, name_, false);
    if (!next) co_return tw::fail(instance_lost(next.error()).context("create next pipe instance"));
    StreamSocket connected = std::move(*current_);
    current_ = std::move(*next);
    auto peer = client_of(connected.native_handle());
    co_return PipeEnd{std::move(connected), std::move(peer)};
  }

 private:
  asio::any_io_executor executor_;
  fs::path name_;
  std::optional<StreamSocket> current_;
};

class NamedPipes final : public Pipes {
 public:
  tw::Result<std::unique_ptr<PipeServer>> serve(asio::any_io_executor executor, const fs::path& path) override {
    auto first = create_instance(executor, path, true);
    if (!first) return tw::fail(std::move(first).error());
    return std::make_unique<NamedPipeServer>(std::move(executor), path, std::move(*first));
  }

  tw::Result<PipeEnd> open(asio::any_io_executor executor, const fs::path& path) override {
    // Identification level: the server may learn who the client is but never act as it.
    HANDLE h = ::CreateFileW(path.c_str(), kClientAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return tw::fail(win::last_error());
    auto peer = server_of(h);
    auto stream = adopt(std::move(executor), h);
    if (!stream) return tw::fail(std::move(stream).error());
    return PipeEnd{std::move(*stream), std::move(peer)};
  }
};

}  // namespace

bool pipe_busy(const tw::Error& error) { return error.os_code() == ERROR_PIPE_BUSY; }

bool owner_trusted(const PeerCredentials& owner) { return owner.sid == kSystemSid || owner.sid == kAdministratorsSid; }

Pipes& system_pipes() {
  static NamedPipes pipes;
  return pipes;
}

}  // namespace platform
