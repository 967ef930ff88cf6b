#pragma once
// The TUN adapter on Windows, over wintun.dll. The library is loaded at run time from a
// full path (never the search path) once its SHA-256 matches the digest the caller
// expects; the file stays open without write or delete sharing from the check until it is
// loaded, so it cannot be swapped in between. Windows builds only.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "platform/tun.h"
#include "tw/result.h"

namespace platform::wintun {

struct Api;

// A GUID in its usual parts.
struct AdapterGuid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  bool operator==(const AdapterGuid&) const = default;
};

// The adapter's identity: the same for every session and every install.
inline constexpr AdapterGuid kTarnwellAdapterGuid{0x54577650, 0x4E00, 0x4A1E, {0x9B, 0x6D, 0x2F, 0x3C, 0x8A, 0x11, 0xD0, 0xE5}};
inline constexpr std::string_view kTarnwellTunnelType = "Tarnwell";

// The SHA-256 of a file, 64 lower-case hex digits.
tw::Result<std::string> file_sha256(const std::filesystem::path& path);

// A loaded wintun.dll; freed when the last adapter and device using it are gone.
class Library {
 public:
  // Loads `dll` (a full path) when its SHA-256 is `expected_sha256` (hex, either case).
  // An empty digest is refused: a build that does not know its DLL's digest loads none.
  static tw::Result<std::shared_ptr<Library>> load(const std::filesystem::path& dll, std::string_view expected_sha256);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const Api& api() const { return *api_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Library(void* module, std::unique_ptr<Api> api, std::filesystem::path path);
  void* module_;
  std::unique_ptr<Api> api_;
  std::filesystem::path path_;
};

// An adapter handle. One made by create() removes the adapter when it is closed.
class Adapter {
 public:
  static tw::Result<std::shared_ptr<Adapter>> create(std::shared_ptr<Library> library, std::string_view name,
                                                     std::string_view tunnel_type, const AdapterGuid& guid);
  static tw::Result<std::shared_ptr<Adapter>> open(std::shared_ptr<Library> library, std::string_view name);
  ~Adapter();
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // The adapter's locally unique id (NET_LUID's value).
  std::uint64_t luid() const;
  const std::string& name() const { return name_; }
  const std::shared_ptr<Library>& library() const { return library_; }
  void* handle() const { return handle_; }

 private:
  Adapter(std::shared_ptr<Library> library, void* handle, std::string name);
  std::shared_ptr<Library> library_;
  void* handle_;
  std::string name_;
};

struct SessionOptions {
  // Bytes of each of the session's two rings: a power of two from 128 KiB to 64 MiB.
  std::uint32_t ring_capacity = 0x400000;
  // A full send ring is retried every millisecond up to this many times.
  int send_retries = 1000;
};

// A session on the adapter as a TUN device named `name` with index `if_index`. The session
// ends when the device goes, and with it the adapter's handle.
tw::Result<std::shared_ptr<TunDevice>> open_device(std::shared_ptr<Adapter> adapter, std::string name,
                                                   std::uint32_t if_index, const SessionOptions& options,
                                                   asio::any_io_executor executor);

// The adapter's interface index and name (its alias) from its LUID.
tw::Result<std::uint32_t> interface_index(std::uint64_t luid);
tw::Result<std::string> interface_alias(std::uint64_t luid);

// Puts the settings on the adapter: the IPv4 address with its prefix, the IPv6 address
// with prefix 128 when given, the MTU for both families and the interface metric 0 with
// automatic metric off.
tw::Status configure_adapter(std::uint64_t luid, const TunSettings& settings);

struct DeviceSettings {
  std::filesystem::path library;     // wintun.dll, a full path
  std::string expected_sha256;       // of that file
  std::string tunnel_type{kTarnwellTunnelType};
  AdapterGuid guid = kTarnwellAdapterGuid;
  SessionOptions session;
};

// Loads the library, creates the adapter, configures it and opens it as a device.
tw::Result<std::shared_ptr<TunDevice>> create_device(const TunSettings& settings, const DeviceSettings& device,
                                                     asio::any_io_executor executor);

// This build's settings: wintun.dll in the running executable's folder, checked against
// the digest the build was given (none: every load is refused).
tw::Result<DeviceSettings> product_device_settings();

}  // namespace platform::wintun
