#include "platform/secure_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "../common/folder_chain.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Brings the entry `name` inside `parent` to a secured real folder and returns its handle.
tw::Result<Fd> secure_one(int parent, const fs::path& path, const SecureFolderObserver& observer) {
  const std::string name = path.filename().string();
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
    if (observer.replacing) observer.replacing(path);
    // Removes a link itself, never what it points to.
    if (::unlinkat(parent, name.c_str(), 0) != 0) return tw::fail(tw::Error::last_os_error("remove " + path.string()));
  }
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return tw::fail(tw::Error::last_os_error("create " + path.string()));
  }
  Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return tw::fail(tw::Error::last_os_error("secure " + path.string()));
  if (::fchown(folder.get(), 0, 0) != 0 && observer.ownership_failed) {
    observer.ownership_failed(path, tw::Error::from_os(errno));
  }
  if (::fchmod(folder.get(), 0755) != 0) return tw::fail(tw::Error::last_os_error("secure " + path.string()));
  return folder;
}

}  // namespace

tw::Status secure_folder_chain(const fs::path& target_in, const fs::path& root_in,
                               const SecureFolderObserver& observer) {
  // The chain from the folder nearest to root down to the target.
  auto folders = detail::folders_below(target_in, root_in);
  if (!folders) return tw::fail(std::move(folders).error());
  const std::vector<fs::path> chain = std::move(*folders);

  // The first folder's parent is opened by path: it is the system's own folder.
  const fs::path start = chain.front().parent_path();
  std::error_code ignored;
  fs::create_directories(start, ignored);
  Fd parent(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return tw::fail(tw::Error::last_os_error("create " + start.string()));
  for (const fs::path& folder : chain) {
    auto secured = secure_one(parent.get(), folder, observer);
    if (!secured) return tw::fail(std::move(secured).error());
    parent = std::move(*secured);
  }
  return {};
}

}  // namespace platform
