// The user's folders and files on Windows: the rights are a protected DACL that gives the
// user alone full access (the counterpart of 0700/0600), ownership is compared with the
// user's SID, and reparse points (links, junctions) are opened themselves and refused.
// An open folder is held without delete sharing, so it cannot be renamed or replaced by a
// link while its PrivateDir lives.
#include "platform/private_dirs.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <fmt/format.h>

#include "file_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The identities a file of the current user may be owned by: the user, and the token's
// default owner (the Administrators group for an elevated process).
tw::Result<std::vector<std::string>> own_sids() {
  auto user = win::current_user_sid();
  if (!user) return tw::fail(std::move(user).error());
  std::vector<std::string> sids{*user};
  HANDLE raw = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    win::Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenOwner, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size != 0 && ::GetTokenInformation(token.get(), TokenOwner, buffer.data(), size, &size)) {
      sids.push_back(win::sid_text(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner));
    }
  }
  return sids;
}

// A folder's entry is inherited by what is made in it (object and container inherit).
std::wstring user_only_sddl(const std::string& user_sid, bool folder) {
  return win::to_wide(fmt::format("D:P(A;{};FA;;;{})", folder ? "OICI" : "", user_sid));
}

// Checks that the open `handle` belongs to this user and narrows its rights to the user.
tw::Status make_own(HANDLE handle, const fs::path& path, bool folder) {
  auto sids = own_sids();
  if (!sids) return tw::fail(std::move(sids).error().context("open " + path.string()));
  auto owner = win::owner_of(handle, SE_FILE_OBJECT);
  if (!owner) return tw::fail(std::move(owner).error().context("open " + path.string()));
  if (std::find(sids->begin(), sids->end(), *owner) == sids->end()) {
    return tw::fail(fmt::format("{} belongs to another user ({})", path.string(), *owner));
  }
  if (auto narrowed = win::set_protected_dacl(handle, user_only_sddl(sids->front(), folder)); !narrowed) {
    return tw::fail(std::move(narrowed).error().context("narrow " + path.string()));
  }
  return {};
}

tw::Result<DWORD> attributes_of(HANDLE handle, const fs::path& path) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return tw::fail(win::last_error("open " + path.string()));
  }
  return tag.FileAttributes;
}

tw::Result<win::Handle> open_folder_handle(const fs::path& path, DWORD access) {
  HANDLE h = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return tw::fail(win::last_error("open " + path.string()));
  return win::Handle(h);
}

bool create_folder(const fs::path& path) {
  return ::CreateDirectoryW(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

// Brings `path` to a real folder of this user that only the user can use.
tw::Result<win::Handle> open_owned_folder(const fs::path& path) {
  if (!create_folder(path)) return tw::fail(win::last_error("create " + path.string()));
  auto handle = open_folder_handle(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC);
  if (!handle) return handle;
  const auto attributes = attributes_of(handle->get(), path);
  if (!attributes) return tw::fail(attributes.error());
  if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return tw::fail(path.string() + " is a link, not a folder");
  if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return tw::fail(path.string() + " is not a folder");
  if (auto own = make_own(handle->get(), path, true); !own) return tw::fail(std::move(own).error());
  return handle;
}

// A folder above the checked part: created when missing, otherwise taken as it is.
tw::Result<win::Handle> open_any_folder(const fs::path& path) {
  if (!create_folder(path)) return tw::fail(win::last_error("create " + path.string()));
  return open_folder_handle(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
}

// "<x>.tmp" or "<x>.tmp.<pid>-<n>"; the pid is 0 for the first form.
bool temp_file_name(const std::string& name, unsigned long& pid) {
  if (name.size() > 4 && name.ends_with(".tmp")) {
    pid = 0;
    return true;
  }
  const auto mark = name.rfind(".tmp.");
  if (mark == std::string::npos || mark == 0) return false;
  const std::string rest = name.substr(mark + 5);
  const auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size() || dash > 10) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  }
  pid = std::stoul(rest.substr(0, dash));
  return true;
}

bool process_is_gone(unsigned long pid) {
  if (pid == 0) return true;
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

tw::Status write_handle(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return tw::fail(win::last_error());
    if (written == 0) return tw::fail(win::os_error(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

tw::Result<PrivateDir> PrivateDir::open(const fs::path& folder_in, const fs::path& top_in) {
  const fs::path folder = fs::absolute(folder_in).lexically_normal();
  const fs::path top = top_in.empty() ? folder : fs::absolute(top_in).lexically_normal();
  if (!folder.has_relative_path()) return tw::fail("open private folder: " + folder.string() + " is the root folder");

  // The folders from the drive down; those from `top` on (when it is an ancestor) are checked.
  std::vector<fs::path> chain;
  for (fs::path p = folder; p.has_relative_path(); p = p.parent_path()) {
    chain.insert(chain.begin(), p);
    if (p == p.parent_path()) break;
  }
  std::size_t checked_from = chain.size() - 1;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i] == top) checked_from = i;
  }
  win::Handle parent;  // held while the next folder is opened, so it cannot be swapped
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto next = i >= checked_from ? open_owned_folder(chain[i]) : open_any_folder(chain[i]);
    if (!next) return tw::fail(std::move(next).error());
    parent = std::move(*next);
  }
  return PrivateDir(win::handle_to_int(parent.release()), folder);
}

PrivateDir::~PrivateDir() {
  if (fd_ != -1) ::CloseHandle(win::int_to_handle(fd_));
}

tw::Result<int> PrivateDir::open_append(const std::string& name) const {
  const fs::path path = path_ / name;
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return tw::fail(win::last_error("open " + path.string()));
  win::Handle handle(h);
  const auto attributes = attributes_of(h, path);
  if (!attributes) return tw::fail(attributes.error());
  if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return tw::fail(path.string() + " is a link, not a file");
  if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(h) != FILE_TYPE_DISK) {
    return tw::fail(path.string() + " is not a regular file");
  }
  if (auto own = make_own(h, path, false); !own) return tw::fail(std::move(own).error());
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  if (fd < 0) return tw::fail(tw::Error("open " + path.string() + ": no descriptor left"));
  handle.release();  // the descriptor owns it now
  return fd;
}

tw::Status PrivateDir::write_atomically(const std::string& name, std::string_view bytes, const std::string& temp_base,
                                        bool replace) const {
  // The temporary name carries the process and a counter: concurrent writers of one file
  // each move a whole file of their own, and a killed writer's file is known by its pid.
  static std::atomic<unsigned> counter{0};
  const std::string temp = fmt::format("{}.{}-{}", temp_base, ::GetCurrentProcessId(), counter.fetch_add(1));
  const fs::path temp_path = path_ / temp;
  const fs::path target = path_ / name;
  HANDLE h = ::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return tw::fail(win::last_error("create " + temp_path.string()));
  win::Handle handle(h);
  auto discard = [&](tw::Error error) {
    handle.reset();
    ::DeleteFileW(temp_path.c_str());
    return tw::Status(tw::fail(std::move(error)));
  };
  if (auto written = write_handle(h, bytes); !written) {
    return discard(std::move(written).error().context("write " + temp_path.string()));
  }
  if (!::FlushFileBuffers(h)) return discard(win::last_error("flush " + temp_path.string()));
  handle.reset();
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  // Without `replace` an existing target fails with ERROR_ALREADY_EXISTS, the EEXIST of Windows.
  if (!::MoveFileExW(temp_path.c_str(), target.c_str(), flags)) {
    return discard(win::last_error("replace " + target.string()));
  }
  return {};
}

std::vector<std::string> PrivateDir::remove_stale_temp_files() const {
  std::vector<std::string> removed;
  WIN32_FIND_DATAW entry{};
  const fs::path pattern = path_ / "*";
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return removed;
  std::vector<std::string> stale;
  do {
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    const std::string name = win::to_utf8(entry.cFileName);
    unsigned long pid = 0;
    if (!temp_file_name(name, pid) || pid == ::GetCurrentProcessId() || !process_is_gone(pid)) continue;
    stale.push_back(name);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  auto sids = own_sids();
  for (const auto& name : stale) {
    const fs::path path = path_ / name;
    HANDLE h = ::CreateFileW(path.c_str(), READ_CONTROL | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    win::Handle handle(h);
    auto owner = win::owner_of(h, SE_FILE_OBJECT);
    if (!sids || !owner || std::find(sids->begin(), sids->end(), *owner) == sids->end()) continue;
    // Deleting through the checked handle: the name cannot be swapped in between.
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (::SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) removed.push_back(name);
  }
  return removed;
}

tw::Result<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
  // Folders open too (backup semantics), so that they are refused as not regular rather than
  // as an access error; a pipe's name opens at once or fails, it never waits.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return tw::fail(win::last_error("open " + path.string()));
  win::Handle handle(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return tw::fail(path.string() + " is not a regular file");
  }
  const auto too_large = [&] { return tw::Error(fmt::format("{} is larger than {} bytes", path.string(), limit)); };
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return tw::fail(too_large());
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) return tw::fail(win::last_error("read " + path.string()));
    if (n == 0) break;
    if (out.size() + n > limit) return tw::fail(too_large());  // it grew while being read
    out.append(buffer, n);
  }
  return out;
}

}  // namespace platform
