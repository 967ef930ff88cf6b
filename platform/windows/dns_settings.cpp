// The DNS servers of an adapter: SetInterfaceDnsSettings (Windows 10 1809 and later, looked
// up in iphlpapi.dll at run time), else netsh; then the resolver cache is flushed.
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <string>
#include <vector>

#include "platform/adapter_dns.h"
#include "tw/log.h"
#include "wintun_win32.h"

namespace platform {
namespace {

using winnet::last_win32_error;
using winnet::widen;
using winnet::win32_error;

// SetInterfaceDnsSettings' record, as the system's netioapi.h declares it.
struct DnsInterfaceSettings {
  ULONG Version;
  // Says which of the fields below the system is to apply. The order and widths of the fields must
  // match the system's record, as its address goes straight to the API.
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
};
constexpr ULONG kDnsInterfaceSettingsVersion1 = 1;
// Marks the server list as IPv6; without it the call sets the IPv4 servers.
constexpr ULONG64 kDnsSettingIpv6 = 0x1;
constexpr ULONG64 kDnsSettingNameServer = 0x2;
using SetInterfaceDnsSettingsFn = DWORD(WINAPI*)(GUID, const DnsInterfaceSettings*);
using DnsFlushResolverCacheFn = BOOL(WINAPI*)();

// Uses a library that is already loaded, else loads it from System32 only, so a DLL of the same
// name in the program's folder is not picked up by that load. A library loaded here is not freed,
// which keeps the function pointers taken from it valid.
HMODULE system_library(const wchar_t* name) {
  HMODULE module = ::GetModuleHandleW(name);
  return module != nullptr ? module : ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Gives null when the library or the function is missing; callers must test for that before
// calling.
template <class Fn>
Fn system_function(const wchar_t* library, const char* name) {
  HMODULE module = system_library(library);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The API names an adapter by GUID, so the index is turned into a LUID and that into the GUID. The
// list is not const because the record's NameServer is a pointer to writable text.
tw::Status set_with_api(SetInterfaceDnsSettingsFn set, std::uint32_t if_index, bool v6, std::wstring& list) {
  NET_LUID luid{};
  DWORD rc = ::ConvertInterfaceIndexToLuid(if_index, &luid);
  if (rc != NO_ERROR) return tw::fail(win32_error(rc).context("LUID of interface " + std::to_string(if_index)));
  GUID guid{};
  rc = ::ConvertInterfaceLuidToGuid(&luid, &guid);
  if (rc != NO_ERROR) return tw::fail(win32_error(rc).context("GUID of interface " + std::to_string(if_index)));
  DnsInterfaceSettings settings{};
  settings.Version = kDnsInterfaceSettingsVersion1;
  // Only the name server flag is set, so the zeroed fields, such as the search list, do not
  // overwrite the adapter's settings.
  settings.Flags = kDnsSettingNameServer | (v6 ? kDnsSettingIpv6 : 0);
  settings.NameServer = list.data();
  rc = set(guid, &settings);
  if (rc != NO_ERROR) return tw::fail(win32_error(rc).context("SetInterfaceDnsSettings"));
  return {};
}

std::wstring system_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

// Runs netsh with fixed arguments (numbers and addresses only) and waits for it.
tw::Status run_netsh(const std::wstring& arguments, std::chrono::milliseconds timeout) {
  // The full path keeps the search path out of the choice of program.
  const std::wstring program = system_folder() + L"\\netsh.exe";
  // CreateProcessW may write into the command line, so it needs this modifiable string.
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::string what = "run netsh " + winnet::narrow(arguments);
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
    return tw::fail(last_win32_error(what));
  }
  ::CloseHandle(process.hThread);
  const DWORD waited = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count()));
  DWORD code = 1;
  // Covers a failed wait as well as a timeout. Netsh is ended so that it does not linger after the
  // caller has been told of the failure.
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hProcess);
    return tw::fail(tw::Error("no answer within " + std::to_string(timeout.count()) + " ms").context(what));
  }
  const bool read = ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  if (!read) return tw::fail(tw::Error("exit code unreadable").context(what));
  if (code != 0) return tw::fail(tw::Error("exit code " + std::to_string(code)).context(what));
  return {};
}

// Needs at least one server, which set_adapter_dns ensures before the call. The first command
// replaces the adapter's list and the others append to it: for A, B and C it runs set A, add B
// index=2, add C index=3. The first failure ends the run, and servers set up to then stay.
tw::Status set_with_netsh(std::uint32_t if_index, bool v6, const std::vector<asio::ip::address>& servers,
                          const AdapterDnsOptions& options) {
  const std::wstring family = v6 ? L"ipv6" : L"ipv4";
  const std::wstring name = std::to_wstring(if_index);
  // The interface index stands in for the adapter's name. validate=no skips netsh's own check of
  // the server, and register=none keeps the adapter's addresses from being registered in DNS.
  TW_TRY(run_netsh(L"interface " + family + L" set dnsservers name=" + name + L" source=static address=" +
                       widen(servers.front().to_string()) + L" register=none validate=no",
                   options.command_timeout));
  for (std::size_t i = 1; i < servers.size(); ++i) {
    TW_TRY(run_netsh(L"interface " + family + L" add dnsservers name=" + name + L" address=" +
                         widen(servers[i].to_string()) + L" index=" + std::to_wstring(i + 1) + L" validate=no",
                     options.command_timeout));
  }
  return {};
}

}  // namespace

// One call covers one address family: a mixed list is refused before anything changes, and an
// empty list leaves the adapter and the cache as they are.
tw::Status set_adapter_dns(std::uint32_t if_index, const std::vector<asio::ip::address>& servers,
                           const AdapterDnsOptions& options) {
  bool v4 = false, v6 = false;
  for (const auto& a : servers) (a.is_v4() ? v4 : v6) = true;
  if (v4 && v6) return tw::fail("All DNS servers must be either IPv4 or IPv6");
  if (servers.empty()) return {};
  std::wstring list;
  for (const auto& a : servers) {
    if (!list.empty()) list += L',';
    list += widen(a.to_string());
  }
  // The choice depends only on whether the function exists. If it exists and fails, its error is
  // returned and netsh is not tried.
  if (auto set = system_function<SetInterfaceDnsSettingsFn>(L"iphlpapi.dll", "SetInterfaceDnsSettings")) {
    TW_TRY(set_with_api(set, if_index, v6, list));
  } else {
    TW_TRY(set_with_netsh(if_index, v6, servers, options));
  }
  auto flush = system_function<DnsFlushResolverCacheFn>(L"dnsapi.dll", "DnsFlushResolverCache");
  // The servers are already set at this point, so a failed flush is only logged; old answers may
  // then live on in the cache for a while.
  if (flush == nullptr || !flush()) TW_WARN("platform::dns", "flushing the DNS resolver cache failed");
  return {};
}

}  // namespace platform
