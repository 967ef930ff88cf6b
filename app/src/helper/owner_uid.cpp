/*
 * Finds the uid to admit by opening the owner record, checking the opened file's metadata and
 * parsing its short text. Each failure on the way gives 0, which is root. A record that does not
 * exist gives it without a warning.
 */
#include "helper/owner_uid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "tw/log.h"

namespace tarnwell::helper::service {
namespace {

constexpr std::size_t kLimit = 32;
constexpr const char* kTarget = "tarnwell::helper::service";

// " 1000\n" gives 1000, while "10 00", "+5" and 4294967296 give none.
std::optional<std::uint32_t> parse_uid(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t uid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // uid_t(-1) names nobody; a record holding it is no record.
  if (error != std::errc() || end != text.data() + text.size() || uid == UINT32_MAX) return std::nullopt;
  return uid;
}

}  // namespace

std::uint32_t service_owner_uid(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kOwnerUidFile;
  // O_NOFOLLOW refuses a symbolic link in the record's place, and O_NONBLOCK keeps the open from
  // waiting on a FIFO without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) TW_WARN(kTarget, "cannot read {}; admitting the administrator only", path.string());
    return 0;
  }
  struct stat info {};
  std::string text(kLimit + 1, '\0');
  ssize_t n = -1;
  // Asking the descriptor, not the path, ties these checks to the very file that is read below.
  const bool trusted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                       info.st_size <= static_cast<off_t>(kLimit);
  if (trusted) n = ::read(fd, text.data(), kLimit);
  ::close(fd);
  std::optional<std::uint32_t> uid;
  // After a failed check or read n is still -1 and parsing is skipped.
  if (n >= 0) uid = parse_uid(std::string_view(text.data(), static_cast<std::size_t>(n)));
  if (!uid) {
    TW_WARN(kTarget, "{} is not a valid owner record; admitting the administrator only", path.string());
    return 0;
  }
  return *uid;
}

}  // namespace tarnwell::helper::service
