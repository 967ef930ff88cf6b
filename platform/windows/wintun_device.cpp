// Wintun adapters and sessions, and a session as the TUN device of the packet engine.
#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>

#include "platform/wintun.h"
#include "wintun_api.h"
#include "wintun_win32.h"

namespace platform::wintun {
namespace {

using winnet::last_win32_error;
using winnet::widen;
using winnet::win32_error;

GUID to_guid(const AdapterGuid& g) {
  GUID out{};
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  std::memcpy(out.Data4, g.data4.data(), 8);
  return out;
}

// A power of two has one bit set, so subtracting 1 clears it: 0x20000 & 0x1FFFF is 0, while
// 0x30000 & 0x2FFFF leaves 0x20000. Zero would pass that test and is excluded separately.
bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Owns the session and the duplicated event handle, and keeps the adapter alive. The destructor
// body ends the session before the members go, so the adapter cannot be closed by this object
// while its session still runs.
class WintunTun final : public TunDevice {
 public:
  WintunTun(std::shared_ptr<Adapter> adapter, SessionHandle session, HANDLE wait_copy, std::string name,
            std::uint32_t if_index, const SessionOptions& options, asio::any_io_executor executor)
      : TunDevice(std::move(name), if_index),
        adapter_(std::move(adapter)),
        api_(adapter_->library()->api()),
        session_(session),
        readable_(executor, wait_copy),
        send_retries_(options.send_retries) {}

  ~WintunTun() override {
    // The wait goes first: it holds a copy of the session's event.
    asio::error_code ignored;
    // Closing also cancels a pending wait, which receive then sees as operation_aborted.
    readable_.close(ignored);
    api_.end_session(session_);
  }

  // Never waits: an empty ring is reported as EAGAIN, which receive uses to tell it from a real
  // failure.
  tw::Result<std::size_t> try_receive(std::span<std::uint8_t> buffer) override {
    DWORD size = 0;
    BYTE* packet = api_.receive_packet(session_, &size);
    if (packet == nullptr) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_ITEMS) return tw::fail(tw::Error::from_os(EAGAIN));
      return tw::fail(win32_error(code).context("receive from " + name()));
    }
    if (size > buffer.size()) {
      // The packet lies in the ring and must be given back on this path too. One too large for the
      // buffer is dropped, not kept for a second try.
      api_.release_receive_packet(session_, packet);
      return tw::fail(win32_error(ERROR_INSUFFICIENT_BUFFER).context("receive from " + name()));
    }
    std::memcpy(buffer.data(), packet, size);
    // Released only after the copy, since the library may reuse the space from then on.
    api_.release_receive_packet(session_, packet);
    return static_cast<std::size_t>(size);
  }

  // The ring is read until it is empty; then the session's event says when it is not.
  asio::awaitable<tw::Result<std::size_t>> receive(std::span<std::uint8_t> buffer) override {
    // The event only says that reading is worth another try, so after a wait the loop goes back to
    // the ring.
    for (;;) {
      auto got = try_receive(buffer);
      if (got || got.error().os_code() != EAGAIN) co_return got;
      asio::error_code ec;
      auto wait = readable_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(wait);
      // Cancellation leaves as an exception, unlike other wait errors, which are returned as a
      // result.
      if (ec == asio::error::operation_aborted) throw asio::system_error(ec);
      if (ec) co_return tw::fail(win32_error(static_cast<DWORD>(ec.value())).context("wait for packets on " + name()));
    }
  }

  // Allocation and send are thread-safe in the library; a full ring is waited out in
  // short steps.
  asio::awaitable<tw::Status> send(std::span<const std::uint8_t> packet) override {
    if (packet.empty() || packet.size() > kMaxIpPacketSize) {
      co_return tw::fail(win32_error(ERROR_INVALID_PARAMETER).context("send to " + name()));
    }
    // With send_retries_ at 3 there are up to four allocations and three waits between them; with
    // 0 a full ring fails at once. The caller's bytes must stay valid across the waits, because
    // they are copied only once a slot is free.
    for (int attempt = 0;; ++attempt) {
      BYTE* slot = api_.allocate_send_packet(session_, static_cast<DWORD>(packet.size()));
      if (slot != nullptr) {
        // Nothing suspends or fails between allocation and send, so an allocated slot is not left
        // unsent.
        std::memcpy(slot, packet.data(), packet.size());
        api_.send_packet(session_, slot);
        co_return tw::Status{};
      }
      const DWORD code = ::GetLastError();
      // ERROR_BUFFER_OVERFLOW means the ring is full, the one condition that waiting can cure.
      if (code != ERROR_BUFFER_OVERFLOW || attempt >= send_retries_) {
        co_return tw::fail(win32_error(code).context("send to " + name()));
      }
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor);
      timer.expires_after(std::chrono::milliseconds(1));
      auto wait = timer.async_wait(asio::use_awaitable);
      co_await std::move(wait);
    }
  }

 private:
  // Declared before api_, which is a reference reached through it: the order of initialisation
  // depends on this, and the adapter keeps the library behind that reference alive.
  std::shared_ptr<Adapter> adapter_;
  const Api& api_;
  SessionHandle session_;
  asio::windows::object_handle readable_;
  int send_retries_;
};

}  // namespace

Adapter::Adapter(std::shared_ptr<Library> library, void* handle, std::string name)
    : library_(std::move(library)), handle_(handle), name_(std::move(name)) {}

// library_ is released only after this body, so the function called here is still loaded.
Adapter::~Adapter() { library_->api().close_adapter(static_cast<AdapterHandle>(handle_)); }

tw::Result<std::shared_ptr<Adapter>> Adapter::create(std::shared_ptr<Library> library, std::string_view name,
                                                     std::string_view tunnel_type, const AdapterGuid& guid) {
  const GUID requested = to_guid(guid);
  // The library is used here and moved only after success; the widened strings last until the call
  // returns.
  AdapterHandle handle = library->api().create_adapter(widen(name).c_str(), widen(tunnel_type).c_str(), &requested);
  if (handle == nullptr) return tw::fail(last_win32_error("create adapter " + std::string(name)));
  return std::shared_ptr<Adapter>(new Adapter(std::move(library), handle, std::string(name)));
}

// Unlike create, this fails if no adapter has the name. The handle is owned and closed in the same
// way.
tw::Result<std::shared_ptr<Adapter>> Adapter::open(std::shared_ptr<Library> library, std::string_view name) {
  AdapterHandle handle = library->api().open_adapter(widen(name).c_str());
  if (handle == nullptr) return tw::fail(last_win32_error("open adapter " + std::string(name)));
  return std::shared_ptr<Adapter>(new Adapter(std::move(library), handle, std::string(name)));
}

std::uint64_t Adapter::luid() const {
  NET_LUID luid{};
  library_->api().get_adapter_luid(static_cast<AdapterHandle>(handle_), &luid);
  return luid.Value;
}

tw::Result<std::shared_ptr<TunDevice>> open_device(std::shared_ptr<Adapter> adapter, std::string name,
                                                   std::uint32_t if_index, const SessionOptions& options,
                                                   asio::any_io_executor executor) {
  const std::string context = "start session on " + adapter->name();
  // Checked here so that a bad size is reported as an invalid parameter before the library is
  // called. Accepted are the powers of two from 0x20000 (128 KiB) to 0x4000000 (64 MiB).
  if (!power_of_two(options.ring_capacity) || options.ring_capacity < kMinRingCapacity ||
      options.ring_capacity > kMaxRingCapacity) {
    return tw::fail(win32_error(ERROR_INVALID_PARAMETER).context(context));
  }
  const Api& api = adapter->library()->api();
  SessionHandle session = api.start_session(static_cast<AdapterHandle>(adapter->handle()), options.ring_capacity);
  if (session == nullptr) return tw::fail(last_win32_error(context));
  // The session owns its event; the wait gets a handle of its own to close.
  HANDLE event = api.get_read_wait_event(session);
  HANDLE copy = nullptr;
  if (event == nullptr || !::DuplicateHandle(::GetCurrentProcess(), event, ::GetCurrentProcess(), &copy, 0, FALSE,
                                             DUPLICATE_SAME_ACCESS)) {
    // The error is taken before end_session, which could change the thread's last error. The
    // session has no owner object yet, so it must be ended by hand.
    auto error = last_win32_error("read-wait event of " + adapter->name());
    api.end_session(session);
    return tw::fail(std::move(error));
  }
  // From here the device owns the session and the copied handle, and its destructor releases both.
  return std::shared_ptr<TunDevice>(
      std::make_shared<WintunTun>(std::move(adapter), session, copy, std::move(name), if_index, options, std::move(executor)));
}

}  // namespace platform::wintun
