/*
 * Installs, updates and removes the Tarnwell service. An install checks its sources, stops a
 * service that is already there, copies the files, creates or updates the service's configuration,
 * starts it and polls until it runs. An uninstall stops and deletes the service before it removes
 * the folder. The service manager is passed in, while paths, timings and the way a folder is
 * deleted come from the settings.
 */
#include "helper/install/installer.h"

#include <thread>

#include <fmt/format.h>

#include "helper/install/copy.h"
#include "helper/install/file_digest.h"
#if !defined(_WIN32)
#include "helper/install/owner_uid.h"
#endif
#include "tw/log.h"

namespace tarnwell::helper::service::win {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::ServiceState;

constexpr const char* kTarget = "tarnwell::helper::service::win";

// Copied when present beside the executable; a failed copy does not stop the install.
constexpr const char* kOptionalFiles[] = {"LICENSE.txt", "wintun-LICENSE.txt"};

tw::Status with(tw::Status status, std::string context) { return tw::with_context(std::move(status), std::move(context)); }

}  // namespace

// Used for a new service and for an update alike, so both end with the same configuration.
platform::ServiceConfig service_config(const fs::path& executable) {
  return platform::ServiceConfig{kDisplayName, executable, {"--service"}, true};
}

platform::FailureActions failure_actions() {
  using std::chrono::milliseconds;
  return platform::FailureActions{{milliseconds(2000), milliseconds(2000), milliseconds(2000)}, std::chrono::hours(24)};
}

// Polls until the service reports Stopped, blocking the calling thread between queries. A service
// already stopped returns at once, and one that is already stopping is sent no second request.
tw::Status stop_and_wait(platform::ServiceHandle& service, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds poll) {
  auto state = TW_TRY(service.query_status());
  if (state == ServiceState::Stopped) return {};
  if (state != ServiceState::StopPending) {
    // A refused request is not final: the service may be ending by itself, which the loop below
    // finds out.
    if (auto sent = service.send_stop(); !sent) TW_WARN(kTarget, "stop service: {}", sent.error().display());
  }
  const auto started = Clock::now();
  for (;;) {
    if (Clock::now() - started >= timeout) return tw::fail("the Tarnwell service did not stop within 30 s");
    state = TW_TRY(service.query_status());
    if (state == ServiceState::Stopped) return {};
    std::this_thread::sleep_for(poll);
  }
}

// False also when the service manager cannot be reached or the service cannot be opened for a
// query, so it does not prove that the service is absent.
bool service_installed(platform::ServiceManager& manager) {
  auto connection = manager.connect(platform::ManagerAccess::Connect);
  if (!connection) return false;
  return (*connection)->open(kServiceName, platform::ServiceAccess::QueryStatus).has_value();
}

ServiceInstaller::ServiceInstaller(platform::ServiceManager& manager, InstallerSettings settings)
    : manager_(manager), settings_(std::move(settings)) {
  // remove_folder calls this function without testing it, so an empty one is filled in here; one
  // given by the caller is kept.
  if (!settings_.remove_tree) {
    settings_.remove_tree = [](const fs::path& folder) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      return ec;
    };
  }
}

tw::Status ServiceInstaller::install(std::optional<std::uint32_t> owner_uid) {
  // Checks first: nothing is changed until the sources are known to be complete.
  const fs::path exe = TW_TRY(settings_.own_exe());
  const fs::path source_dir = exe.parent_path();
  // A bare file name such as "helper" has an empty parent path, which leaves no folder to look for
  // the other files in.
  if (source_dir.empty()) return tw::fail("executable has no directory");
  std::optional<fs::path> driver_source;
  if (settings_.driver) {
    const DriverLibrary& driver = *settings_.driver;
    driver_source = source_dir / driver.file_name;
    std::error_code ec;
    if (!fs::exists(*driver_source, ec)) return tw::fail(fmt::format("{} is missing next to {}", driver.file_name, exe.string()));
    TW_TRY(check_driver_digest(*driver_source, driver.file_name, driver.expected_sha256));
  }
  const fs::path& folder = settings_.install_dir;
  const fs::path dest = folder / settings_.installed_exe_name;

  auto manager = TW_TRY_CTX(manager_.connect(platform::ManagerAccess::ConnectAndCreate), "open service manager");
  // A failed open is taken as "not installed". The same value later decides between changing the
  // configuration and creating the service.
  auto existing = manager->open(kServiceName, platform::ServiceAccess::Install);
  if (existing) {
    TW_INFO(kTarget, "stopping the installed service for the update");
    // Comes before the copies, so the service is not running from files that are being swapped. A
    // stop that fails or times out ends the install with the files untouched.
    TW_TRY(stop_and_wait(**existing, settings_.timings.stop_timeout, settings_.timings.stop_poll));
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tw::fail(tw::Error::from_os(ec.value()).context("create " + folder.string()));
  // When run from the install folder, source and destination are the same file and nothing is
  // copied; the install still goes on to the configuration and the start.
  TW_TRY(copy_if_changed(exe, dest));
  if (driver_source) {
    // The copy in the service folder is checked again: the source folder may belong to the
    // user, who could swap the file after the first check.
    const DriverLibrary& driver = *settings_.driver;
    // The check sees the side copy before it is renamed into place, so a mismatch ends the install
    // with the installed library unchanged.
    TW_TRY(copy_if_changed(*driver_source, folder / driver.file_name, [&](const fs::path& incoming) {
      return check_driver_digest(incoming, driver.file_name, driver.expected_sha256);
    }));
  }
  for (const char* name : kOptionalFiles) {
    if (fs::exists(source_dir / name, ec)) (void)copy_if_changed(source_dir / name, folder / name);
  }
#if defined(_WIN32)
  (void)owner_uid;  // the pipe's security descriptor admits the service's clients; no owner is kept
#else
  // Written before the start, so that it is in place when the service comes up.
  TW_TRY(write_owner_uid(folder, owner_uid));
#endif

  std::unique_ptr<platform::ServiceHandle> service;
  const platform::ServiceConfig config = service_config(dest);
  if (existing) {
    TW_TRY(with((*existing)->change_config(config), "update service config"));
    // The open handle moves over to the common path below; existing must not be used after this.
    service = std::move(*existing);
  } else {
    service = TW_TRY_CTX(manager->create(kServiceName, config, platform::ServiceAccess::Install), "create service");
  }
  // The description and the failure actions are extras: a failure is logged and the install goes
  // on, whereas a failed configuration or start ends it.
  if (auto set = service->set_description(kDescription); !set) {
    TW_WARN(kTarget, "service description: {}", set.error().display());
  }
  if (auto set = service->set_failure_actions(failure_actions()); !set) {
    TW_WARN(kTarget, "service failure actions: {}", set.error().display());
  }
  TW_TRY(with(service->start(), "start service"));
  return wait_running(*service, dest);
}

// Must follow a successful start: before one, a service would also read Stopped and be reported as
// having ended right away. States other than Running and Stopped keep the poll going.
tw::Status ServiceInstaller::wait_running(platform::ServiceHandle& service, const fs::path& executable) {
  const auto started = Clock::now();
  for (;;) {
    // Running out of time is no failure, because the start request was accepted and the service
    // may still come up; the install then succeeds with a warning.
    if (Clock::now() - started >= settings_.timings.start_timeout) {
      TW_WARN(kTarget, "service still starting after 10 s");
      return {};
    }
    const auto state = TW_TRY(service.query_status());
    if (state == ServiceState::Running) {
      TW_INFO(kTarget, "service installed and running ({})", executable.string());
      return {};
    }
    if (state == ServiceState::Stopped) {
      return tw::fail(fmt::format("the service stopped right after starting — see {}", settings_.service_log));
    }
    std::this_thread::sleep_for(settings_.timings.start_poll);
  }
}

tw::Status ServiceInstaller::uninstall() {
  auto manager = TW_TRY_CTX(manager_.connect(platform::ManagerAccess::Connect), "open service manager");
  // A service that cannot be opened is passed over, so the folder is still removed when an earlier
  // uninstall already deleted the service.
  if (auto service = manager->open(kServiceName, platform::ServiceAccess::Uninstall)) {
    // A stop that fails or times out is logged and does not prevent the deletion.
    if (auto stopped = stop_and_wait(**service, settings_.timings.stop_timeout, settings_.timings.stop_poll); !stopped) {
      TW_WARN(kTarget, "{}", stopped.error().report());
    }
    // A failed deletion returns here, so a service that is still registered keeps its files.
    TW_TRY(with((*service)->remove(), "delete service"));
  }
  remove_folder();
  return {};
}

// Makes a best effort and returns nothing: files left behind give a warning, and the uninstall
// still succeeds.
void ServiceInstaller::remove_folder() {
  const fs::path& folder = settings_.install_dir;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return;
  for (int attempt = 0; attempt < settings_.timings.removal_tries; ++attempt) {
    // The returned error is ignored; whether the folder is still there decides. With removal_tries
    // at 3, a folder that stays costs three attempts and three pauses before the warning.
    settings_.remove_tree(folder);
    if (!fs::exists(fs::symlink_status(folder, ec))) break;
    std::this_thread::sleep_for(settings_.timings.removal_pause);
  }
  if (fs::exists(fs::symlink_status(folder, ec))) TW_WARN(kTarget, "could not remove {} completely", folder.string());
  fs::remove(folder.parent_path(), ec);  // only when empty
}

}  // namespace tarnwell::helper::service::win
