#pragma once
// The functions of wintun.dll that we call, declared from its public API. The library is
// loaded at run time; nothing links against it.
#include <winsock2.h>
#include <windows.h>

#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

namespace platform::wintun {

using AdapterHandle = struct WintunAdapter*;
using SessionHandle = struct WintunSession*;

// Sizes the library accepts for a session's rings (a power of two in between).
inline constexpr DWORD kMinRingCapacity = 0x20000;
inline constexpr DWORD kMaxRingCapacity = 0x4000000;
inline constexpr DWORD kMaxIpPacketSize = 0xFFFF;

using CreateAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name, LPCWSTR tunnel_type, const GUID* requested_guid);
using OpenAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = void(WINAPI*)(AdapterHandle adapter);
using GetAdapterLuidFn = void(WINAPI*)(AdapterHandle adapter, NET_LUID* luid);
using GetRunningDriverVersionFn = DWORD(WINAPI*)();
using StartSessionFn = SessionHandle(WINAPI*)(AdapterHandle adapter, DWORD capacity);
using EndSessionFn = void(WINAPI*)(SessionHandle session);
using GetReadWaitEventFn = HANDLE(WINAPI*)(SessionHandle session);
using ReceivePacketFn = BYTE*(WINAPI*)(SessionHandle session, DWORD* packet_size);
using ReleaseReceivePacketFn = void(WINAPI*)(SessionHandle session, const BYTE* packet);
using AllocateSendPacketFn = BYTE*(WINAPI*)(SessionHandle session, DWORD packet_size);
using SendPacketFn = void(WINAPI*)(SessionHandle session, const BYTE* packet);

struct Api {
  CreateAdapterFn create_adapter = nullptr;
  OpenAdapterFn open_adapter = nullptr;
  CloseAdapterFn close_adapter = nullptr;
  GetAdapterLuidFn get_adapter_luid = nullptr;
  GetRunningDriverVersionFn get_running_driver_version = nullptr;
  StartSessionFn start_session = nullptr;
  EndSessionFn end_session = nullptr;
  GetReadWaitEventFn get_read_wait_event = nullptr;
  ReceivePacketFn receive_packet = nullptr;
  ReleaseReceivePacketFn release_receive_packet = nullptr;
  AllocateSendPacketFn allocate_send_packet = nullptr;
  SendPacketFn send_packet = nullptr;
};

}  // namespace platform::wintun
