#include "helper/install/owner_uid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/fd_io.h"

namespace tarnwell::helper::service::win {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxBytes = 32;

tw::Status write_new(const fs::path& temp, const std::string& text) {
  ::unlink(temp.c_str());  // left by an install that died; the folder is the administrator's
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return tw::fail(tw::Error::from_os(errno));
  auto written = platform::write_all(fd, text);
  if (written && ::fchmod(fd, 0644) != 0) written = tw::fail(tw::Error::from_os(errno));
  if (written && ::fsync(fd) != 0) written = tw::fail(tw::Error::from_os(errno));
  ::close(fd);
  return written;
}

}  // namespace

fs::path owner_uid_file(const fs::path& service_folder) { return service_folder / "owner-uid"; }

tw::Status write_owner_uid(const fs::path& service_folder, std::optional<std::uint32_t> uid) {
  const fs::path file = owner_uid_file(service_folder);
  if (!uid) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return tw::fail(tw::Error::last_os_error("remove " + file.string()));
    return {};
  }
  const fs::path temp = service_folder / "owner-uid.tmp";
  auto written = write_new(temp, std::to_string(*uid) + "\n");
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = tw::fail(tw::Error::from_os(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return tw::fail(std::move(written.error()).context("write " + file.string()));
  }
  return {};
}

tw::Result<std::optional<std::uint32_t>> read_owner_uid(const fs::path& service_folder) {
  const fs::path file = owner_uid_file(service_folder);
  const std::string context = "read " + file.string();
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<std::uint32_t>();
  if (fd < 0) return tw::fail(tw::Error::last_os_error(context));
  struct stat st {};
  std::string text;
  std::optional<tw::Error> problem;
  if (::fstat(fd, &st) != 0) {
    problem = tw::Error::from_os(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = tw::Error("not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    problem = tw::Error("owned by uid " + std::to_string(st.st_uid) + ", not by the service's user");
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    problem = tw::Error("writable by other users");
  } else {
    char buffer[kMaxBytes + 1];
    ssize_t n;
    do {
      n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      problem = tw::Error::from_os(errno);
    } else if (static_cast<std::size_t>(n) > kMaxBytes) {
      problem = tw::Error("longer than " + std::to_string(kMaxBytes) + " bytes");
    } else {
      text.assign(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (problem) return tw::fail(std::move(*problem).context(context));

  if (text.ends_with('\n')) text.pop_back();
  std::uint32_t uid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return tw::fail(tw::Error("holds no user id").context(context));
  }
  return std::optional<std::uint32_t>(uid);
}

}  // namespace tarnwell::helper::service::win
