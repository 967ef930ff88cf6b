/*
 * Windows side of the journal's file access, built on raw handles. A save goes to a new temporary
 * file that is flushed, closed and then moved over the old one, so a reader finds either the old
 * journal or the complete new one. A read opens once and does the link, owner and size checks on
 * that same handle, so the file cannot be swapped between check and read.
 */
#include <windows.h>

#include "journal_file.h"
#include "platform/privileged_owner.h"
#include "platform/win_handle.h"

namespace tw_net::journal::file {

namespace fs = std::filesystem;

namespace {

tw::Error last_error(std::string what_failed) {
  return tw::Error::from_os(static_cast<int>(::GetLastError())).context(std::move(what_failed));
}

}  // namespace

bool exists(const fs::path& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

tw::Status replace_durably(const fs::path& path, const fs::path& temp, std::string_view text) {
  ::DeleteFileW(temp.c_str());  // a leftover of an earlier failed save; errors don't matter
  // A new file only, never opened through a link someone placed there.
  platform::win::Handle h(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return tw::fail(last_error("create " + temp.string()));
  // The handle is closed before the delete, because it was opened without sharing and would block
  // it.
  auto discard = [&](tw::Error error) -> tw::Status {
    h.reset();
    ::DeleteFileW(temp.c_str());
    return tw::fail(std::move(error));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    // WriteFile takes a 32-bit length, so the text goes out in pieces of at most 1 MiB: 2.5 MiB
    // takes two full pieces and a half one.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(h.get(), text.data() + done, chunk, &written, nullptr)) {
      return discard(last_error("write " + temp.string()));
    }
    // Advances by what was really written, so a short write is continued from where it stopped.
    done += written;
  }
  // The data must reach the disk before the move, or a crash could leave the journal's name on
  // incomplete content.
  if (!::FlushFileBuffers(h.get())) return discard(last_error("flush " + temp.string()));
  h.reset();
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Taken before DeleteFileW, which may overwrite the last error.
    auto failed = last_error("replace " + path.string());
    ::DeleteFileW(temp.c_str());
    return tw::fail(std::move(failed));
  }
  return {};
}

tw::Result<Found> read_own(const fs::path& path) {
  // READ_CONTROL is needed to read the owner from this handle. Sharing allows other readers but no
  // writer while it is open.
  platform::win::Handle h(::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Found{};
    return tw::fail(tw::Error::from_os(static_cast<int>(code)).context("read " + path.string()));
  }
  // Only the privileged side writes journals. A user may have placed one in the folder
  // before it was secured, or a link in its place.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return tw::fail(last_error("read " + path.string()));
  // The open did not follow a link, so these attributes are the link's own. It is reported as
  // foreign, and recover then removes it unread.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      !platform::owned_by_privileged_side(reinterpret_cast<std::uintptr_t>(h.get()))) {
    return Found{Found::Kind::foreign, {}};
  }
  Found found{Found::Kind::bytes, {}};
  char buffer[65536];
  while (true) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) return tw::fail(last_error("read " + path.string()));
    if (n == 0) break;
    // Checked before appending, so the buffer never exceeds the limit; a file of exactly that size
    // is accepted.
    if (found.bytes.size() + n > kMaxJournalBytes) {
      return tw::fail(tw::Error(path.string() + " is larger than " + std::to_string(kMaxJournalBytes) + " bytes")
                          .context("read " + path.string()));
    }
    found.bytes.append(buffer, n);
  }
  return found;
}

bool remove(const fs::path& path) { return ::DeleteFileW(path.c_str()) != 0; }

std::uint32_t process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace tw_net::journal::file
