// A stand-in for wintun.dll with the same exports, for tests where no Wintun driver is
// installed (under Wine). Adapters live in this process only; each session has two
// in-memory queues bounded by the ring capacity asked for, and a read-wait event that is
// set whenever a packet arrives for the reader. Extra exports let a test play the
// system's side: inject packets towards the reader, take what was sent, end an adapter.
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Packet = std::vector<BYTE>;

struct Session;

struct AdapterState {
  std::wstring name;
  GUID guid{};
  ULONG64 luid = 0;
  Session* session = nullptr;
  bool terminated = false;
};

struct Handle {
  std::shared_ptr<AdapterState> adapter;
  bool created = false;
};

struct Session {
  std::shared_ptr<AdapterState> adapter;
  DWORD capacity = 0;
  HANDLE read_event = nullptr;
  std::deque<Packet> inbound;   // towards the reader
  std::size_t inbound_bytes = 0;
  std::list<Packet> receiving;  // handed out, not released
  std::list<Packet> allocated;  // allocated for sending, not sent
  std::deque<Packet> sent;      // sent, not yet taken by the test
  std::size_t outbound_bytes = 0;
};

std::mutex mu;
std::map<std::wstring, std::shared_ptr<AdapterState>>& adapters() {
  static std::map<std::wstring, std::shared_ptr<AdapterState>> all;
  return all;
}
ULONG64 next_luid = 0x0047000000000001ull;
LONG sessions_open = 0;

Session* session_of(const std::wstring& name) {
  auto it = adapters().find(name);
  return it == adapters().end() ? nullptr : it->second->session;
}

}  // namespace

extern "C" {

__declspec(dllexport) Handle* WINAPI WintunCreateAdapter(LPCWSTR name, LPCWSTR tunnel_type, const GUID* guid) {
  if (name == nullptr || tunnel_type == nullptr || *name == 0 || std::wcslen(name) >= 128) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(mu);
  if (adapters().count(name) != 0) {
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
  }
  auto state = std::make_shared<AdapterState>();
  state->name = name;
  if (guid != nullptr) state->guid = *guid;
  state->luid = next_luid++;
  adapters()[name] = state;
  return new Handle{state, true};
}

__declspec(dllexport) Handle* WINAPI WintunOpenAdapter(LPCWSTR name) {
  std::lock_guard lock(mu);
  auto it = name != nullptr ? adapters().find(name) : adapters().end();
  if (it == adapters().end()) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return new Handle{it->second, false};
}

// An adapter that was created goes away with its handle.
__declspec(dllexport) void WINAPI WintunCloseAdapter(Handle* handle) {
  if (handle == nullptr) return;
  {
    std::lock_guard lock(mu);
    if (handle->created) adapters().erase(handle->adapter->name);
  }
  delete handle;
}

__declspec(dllexport) void WINAPI WintunGetAdapterLUID(Handle* handle, NET_LUID* luid) { luid->Value = handle->adapter->luid; }

__declspec(dllexport) DWORD WINAPI WintunGetRunningDriverVersion() { return 0x000E0000; }

__declspec(dllexport) Session* WINAPI WintunStartSession(Handle* handle, DWORD capacity) {
  if (capacity < 0x20000 || capacity > 0x4000000 || (capacity & (capacity - 1)) != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(mu);
  if (handle->adapter->session != nullptr) {
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return nullptr;
  }
  auto* session = new Session;
  session->adapter = handle->adapter;
  session->capacity = capacity;
  session->read_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  handle->adapter->session = session;
  ++sessions_open;
  return session;
}

__declspec(dllexport) void WINAPI WintunEndSession(Session* session) {
  if (session == nullptr) return;
  {
    std::lock_guard lock(mu);
    session->adapter->session = nullptr;
    --sessions_open;
  }
  ::CloseHandle(session->read_event);
  delete session;
}

__declspec(dllexport) HANDLE WINAPI WintunGetReadWaitEvent(Session* session) { return session->read_event; }

__declspec(dllexport) BYTE* WINAPI WintunReceivePacket(Session* session, DWORD* size) {
  std::lock_guard lock(mu);
  if (session->adapter->terminated) {
    ::SetLastError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  if (session->inbound.empty()) {
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  session->receiving.push_back(std::move(session->inbound.front()));
  session->inbound.pop_front();
  session->inbound_bytes -= session->receiving.back().size();
  *size = static_cast<DWORD>(session->receiving.back().size());
  return session->receiving.back().data();
}

__declspec(dllexport) void WINAPI WintunReleaseReceivePacket(Session* session, const BYTE* packet) {
  std::lock_guard lock(mu);
  session->receiving.remove_if([&](const Packet& p) { return p.data() == packet; });
}

__declspec(dllexport) BYTE* WINAPI WintunAllocateSendPacket(Session* session, DWORD size) {
  std::lock_guard lock(mu);
  if (session->adapter->terminated) {
    ::SetLastError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  if (size == 0 || size > 0xFFFF) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (session->outbound_bytes + size > session->capacity) {
    ::SetLastError(ERROR_BUFFER_OVERFLOW);
    return nullptr;
  }
  session->outbound_bytes += size;
  session->allocated.emplace_back(size);
  return session->allocated.back().data();
}

__declspec(dllexport) void WINAPI WintunSendPacket(Session* session, const BYTE* packet) {
  std::lock_guard lock(mu);
  for (auto it = session->allocated.begin(); it != session->allocated.end(); ++it) {
    if (it->data() == packet) {
      session->sent.push_back(std::move(*it));
      session->allocated.erase(it);
      return;
    }
  }
}

// The test's side.

// Queues a packet for the reader of the adapter's session; FALSE without a session or
// when the ring would overflow (the system drops the packet then).
__declspec(dllexport) BOOL WINAPI StandinInjectPacket(LPCWSTR adapter, const BYTE* packet, DWORD size) {
  std::lock_guard lock(mu);
  Session* session = session_of(adapter);
  if (session == nullptr || session->inbound_bytes + size > session->capacity) return FALSE;
  session->inbound.emplace_back(packet, packet + size);
  session->inbound_bytes += size;
  ::SetEvent(session->read_event);
  return TRUE;
}

// Takes the oldest sent packet into `buffer`; FALSE when there is none (or it does not fit).
__declspec(dllexport) BOOL WINAPI StandinTakeSentPacket(LPCWSTR adapter, BYTE* buffer, DWORD capacity, DWORD* size) {
  std::lock_guard lock(mu);
  Session* session = session_of(adapter);
  if (session == nullptr || session->sent.empty() || session->sent.front().size() > capacity) return FALSE;
  const Packet& p = session->sent.front();
  std::memcpy(buffer, p.data(), p.size());
  *size = static_cast<DWORD>(p.size());
  session->outbound_bytes -= p.size();
  session->sent.pop_front();
  return TRUE;
}

// The adapter is going away: its session's calls fail with ERROR_HANDLE_EOF, and the
// reader is woken to see it.
__declspec(dllexport) BOOL WINAPI StandinTerminateAdapter(LPCWSTR adapter) {
  std::lock_guard lock(mu);
  auto it = adapters().find(adapter);
  if (it == adapters().end()) return FALSE;
  it->second->terminated = true;
  if (it->second->session != nullptr) ::SetEvent(it->second->session->read_event);
  return TRUE;
}

__declspec(dllexport) DWORD WINAPI StandinAdapterCount() {
  std::lock_guard lock(mu);
  return static_cast<DWORD>(adapters().size());
}

__declspec(dllexport) DWORD WINAPI StandinSessionCount() {
  std::lock_guard lock(mu);
  return static_cast<DWORD>(sessions_open);
}

// The GUID the adapter was created with, or FALSE when there is no such adapter.
__declspec(dllexport) BOOL WINAPI StandinAdapterGuid(LPCWSTR adapter, GUID* guid) {
  std::lock_guard lock(mu);
  auto it = adapters().find(adapter);
  if (it == adapters().end()) return FALSE;
  *guid = it->second->guid;
  return TRUE;
}

}  // extern "C"
