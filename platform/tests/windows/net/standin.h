#pragma once
// The stand-in wintun.dll of the tests (built beside the test programs), installed as
// "wintun.dll" in a folder of its own as the product has it beside its executable, and
// the exports through which a test plays the system's side.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace standin {

inline std::filesystem::path own_folder() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::filesystem::path(std::wstring(buffer, n)).parent_path();
}

// A fresh folder holding a copy of the stand-in as wintun.dll; removed at the end.
struct Install {
  Install() {
    folder = std::filesystem::temp_directory_path() /
             ("tw-wintun-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter()++));
    // Process ids come back soon under Wine: a folder a dead test process left goes first.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    dll = folder / "wintun.dll";
    std::filesystem::copy_file(own_folder() / "wintun_standin.dll", dll);
  }
  ~Install() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path folder;
  std::filesystem::path dll;
};

// The test's side of the stand-in once it is loaded.
struct Hooks {
  explicit Hooks(const std::filesystem::path& dll) {
    HMODULE module = ::GetModuleHandleW(dll.c_str());
    EXPECT_NE(module, nullptr) << "the stand-in is not loaded";
    auto get = [&](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(module, name)); };
    inject = reinterpret_cast<decltype(inject)>(get("StandinInjectPacket"));
    take = reinterpret_cast<decltype(take)>(get("StandinTakeSentPacket"));
    terminate = reinterpret_cast<decltype(terminate)>(get("StandinTerminateAdapter"));
    adapters = reinterpret_cast<decltype(adapters)>(get("StandinAdapterCount"));
    sessions = reinterpret_cast<decltype(sessions)>(get("StandinSessionCount"));
    guid = reinterpret_cast<decltype(guid)>(get("StandinAdapterGuid"));
  }

  bool send_to_reader(const std::wstring& adapter, const std::vector<std::uint8_t>& packet) const {
    return inject(adapter.c_str(), packet.data(), static_cast<DWORD>(packet.size())) != FALSE;
  }
  // The next packet the device sent, waiting up to `limit`.
  std::optional<std::vector<std::uint8_t>> sent(const std::wstring& adapter,
                                                std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> buffer(0x10000);
    do {
      DWORD size = 0;
      if (take(adapter.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
        buffer.resize(size);
        return buffer;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  BOOL(WINAPI* inject)(LPCWSTR, const BYTE*, DWORD) = nullptr;
  BOOL(WINAPI* take)(LPCWSTR, BYTE*, DWORD, DWORD*) = nullptr;
  BOOL(WINAPI* terminate)(LPCWSTR) = nullptr;
  DWORD(WINAPI* adapters)() = nullptr;
  DWORD(WINAPI* sessions)() = nullptr;
  BOOL(WINAPI* guid)(LPCWSTR, GUID*) = nullptr;
};

}  // namespace standin
