#include "tw_net/windows/state_dir.h"

#include "platform/known_folders.h"
#include "platform/secure_folder.h"
#include "tw/log.h"
#include "tw_net/net_error.h"

namespace tw_net::windows {

std::filesystem::path privileged_root() { return platform::privileged_data_dir().parent_path(); }

tw::Status ensure_state_dir(const std::filesystem::path& folder, const std::filesystem::path& root) {
  platform::SecureFolderObserver observer;
  observer.replacing = [](const std::filesystem::path& path) {
    TW_WARN("tw_net::windows", "{} is a reparse point / not a directory; replacing it", path.string());
  };
  observer.ownership_failed = [](const std::filesystem::path& path, const tw::Error& error) {
    TW_WARN("tw_net::windows::ffi", "cannot take ownership of {} ({}); setting the DACL only", path.string(),
            error.report());
  };
  return platform::secure_folder_chain(folder, root, observer);
}

tw::Result<StateLock> StateLock::acquire(const std::filesystem::path& state_dir, const std::filesystem::path& root) {
  if (auto status = ensure_state_dir(state_dir, root); !status) return tw::fail(std::move(status).error());
  auto lock = platform::FileLock::open(state_dir / "netstate.lock");
  if (!lock) return tw::fail(std::move(lock).error().context("open state lock"));
  if (auto locked = lock->try_lock(); !locked) {
    if (locked.error().kind() == platform::lock_held_elsewhere()) return tw::fail(NetError::busy().to_error());
    return tw::fail(std::move(locked).error().context("lock state dir"));
  }
  return StateLock(std::move(*lock));
}

}  // namespace tw_net::windows
