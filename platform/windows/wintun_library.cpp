// wintun.dll, checked by its SHA-256 and loaded from its full path.
#include <winsock2.h>
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/wintun.h"
#include "tw/hex.h"
#include "wintun_api.h"
#include "wintun_win32.h"

namespace platform::wintun {
namespace {

using winnet::last_win32_error;
using winnet::win32_error;

tw::Error bcrypt_error(NTSTATUS status, std::string what) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return tw::Error(std::string("status ") + code).context(std::move(what));
}

struct FileHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~FileHandle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// Hashes what the handle reads from its start.
tw::Result<std::string> sha256_of(HANDLE file) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return tw::fail(bcrypt_error(status, "open SHA-256"));
  BCRYPT_HASH_HANDLE hash = nullptr;
  status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  auto done = [&](tw::Result<std::string> result) {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    return result;
  };
  if (!BCRYPT_SUCCESS(status)) return done(tw::fail(bcrypt_error(status, "start SHA-256")));
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return done(tw::fail(last_win32_error("read")));
    }
    if (got == 0) break;
    status = ::BCryptHashData(hash, buffer.data(), got, 0);
    if (!BCRYPT_SUCCESS(status)) return done(tw::fail(bcrypt_error(status, "hash")));
  }
  unsigned char digest[32];
  status = ::BCryptFinishHash(hash, digest, sizeof digest, 0);
  if (!BCRYPT_SUCCESS(status)) return done(tw::fail(bcrypt_error(status, "finish SHA-256")));
  return done(tw::hex::encode(digest));
}

// Opened for reading with read sharing only: nobody writes, renames or deletes the file
// while we hold it.
tw::Status open_locked(const std::filesystem::path& path, FileHandle& file) {
  file.h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file.h == INVALID_HANDLE_VALUE) return tw::fail(last_win32_error("open " + path.string()));
  return {};
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

template <class Fn>
bool resolve(HMODULE module, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return slot != nullptr;
}

}  // namespace

tw::Result<std::string> file_sha256(const std::filesystem::path& path) {
  FileHandle file;
  TW_TRY(open_locked(path, file));
  return tw::with_context(sha256_of(file.h), "SHA-256 of " + path.string());
}

Library::Library(void* module, std::unique_ptr<Api> api, std::filesystem::path path)
    : module_(module), api_(std::move(api)), path_(std::move(path)) {}

Library::~Library() { ::FreeLibrary(static_cast<HMODULE>(module_)); }

tw::Result<std::shared_ptr<Library>> Library::load(const std::filesystem::path& dll, std::string_view expected_sha256) {
  const std::string context = "load " + dll.string();
  if (!dll.is_absolute()) return tw::fail(tw::Error("not a full path").context(context));
  if (expected_sha256.empty()) {
    return tw::fail(tw::Error("this build has no expected SHA-256 for " + dll.filename().string()).context(context));
  }
  FileHandle file;
  if (auto opened = open_locked(dll, file); !opened) return tw::fail(std::move(opened).error().context(context));
  auto digest = sha256_of(file.h);
  if (!digest) return tw::fail(std::move(digest).error().context(context));
  if (*digest != lower(expected_sha256)) {
    return tw::fail(tw::Error(dll.filename().string() + " at " + dll.string() + " has SHA-256 " + *digest + ", not the " +
                              lower(expected_sha256) + " this build expects")
                        .context(context));
  }
  // The file is still held without write sharing, so what is mapped is what was hashed.
  // Its own imports come from the system folder only.
  HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return tw::fail(last_win32_error(context));
  auto api = std::make_unique<Api>();
  const bool complete = resolve(module, "WintunCreateAdapter", api->create_adapter) &&
                        resolve(module, "WintunOpenAdapter", api->open_adapter) &&
                        resolve(module, "WintunCloseAdapter", api->close_adapter) &&
                        resolve(module, "WintunGetAdapterLUID", api->get_adapter_luid) &&
                        resolve(module, "WintunGetRunningDriverVersion", api->get_running_driver_version) &&
                        resolve(module, "WintunStartSession", api->start_session) &&
                        resolve(module, "WintunEndSession", api->end_session) &&
                        resolve(module, "WintunGetReadWaitEvent", api->get_read_wait_event) &&
                        resolve(module, "WintunReceivePacket", api->receive_packet) &&
                        resolve(module, "WintunReleaseReceivePacket", api->release_receive_packet) &&
                        resolve(module, "WintunAllocateSendPacket", api->allocate_send_packet) &&
                        resolve(module, "WintunSendPacket", api->send_packet);
  if (!complete) {
    auto error = last_win32_error("find the library's functions").context(context);
    ::FreeLibrary(module);
    return tw::fail(std::move(error));
  }
  return std::shared_ptr<Library>(new Library(module, std::move(api), dll));
}

}  // namespace platform::wintun
