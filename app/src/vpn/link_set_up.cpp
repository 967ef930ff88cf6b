/*
 * Finds or makes the link to the privileged side and returns it as a PreparedLink, or a
 * PrepareError when that fails. A handshake with the service decides the course: stop, hand over
 * its link, or go on to the elevated installer and then to a helper. Both launches run on the
 * runtime's blocking threads and answer in two layers: whether the job ran, then whether the
 * launch worked. A declined prompt in either one ends the whole set-up as denied.
 */
#include "vpn/link_set_up.h"

#include <unistd.h>

#include <fmt/format.h>

#include "elevate/elevate.h"
#include "helper/install/role.h"
#include "helper/install/use_service.h"
#include "helper/transport/loopback.h"
#include "tw/async/timeout.h"
#include "tw/log.h"
#include "vpn/helper_token.h"

namespace tarnwell::vpn {
namespace {

constexpr const char* kTarget = "tarnwell::vpn";
using SetUpResult = std::expected<PreparedLink, PrepareError>;

// Constant once built: link_set_up() has filled the empty options by then, so the methods call the
// functions and use the launcher pointer without testing them.
struct SetUp {
  LinkSetUpOptions options;
  platform::ElevatedLauncher& launcher() const { return *options.launcher; }

  asio::awaitable<SetUpResult> run(HelperVpn& vpn) const {
    auto check_op = service_handshake(options.handshake);
    ServiceCheck check = co_await std::move(check_op);
    // A busy service has answered and refused, so its text becomes the error and no elevation
    // prompt follows.
    if (check.kind == ServiceCheck::Kind::Busy) co_return std::unexpected(PrepareError::failed(check.text));
    if (check.kind == ServiceCheck::Kind::Ready) co_return std::move(*check.link);
    // A build that cannot install the service asks for one prompt only: the helper's.
    if (options.service_allowed() && options.service_installable()) {
      auto install_op = install(vpn);
      std::optional<SetUpResult> installed = co_await std::move(install_op);
      if (installed) co_return std::move(*installed);
    }
    auto helper_op = helper(vpn);
    SetUpResult linked = co_await std::move(helper_op);
    co_return linked;
  }

  // The outcome of the set-up, or nothing to go on with the helper.
  asio::awaitable<std::optional<SetUpResult>> install(HelperVpn& vpn) const {
    TW_INFO(kTarget, "installing / upgrading the tunnel service");
    // The job waits for the installer to end, which would hold up a runtime worker. It owns its
    // arguments and so touches nothing in this coroutine's frame.
    auto job = [args = options.install_args(), launcher = options.launcher]() mutable {
      return elevate::run_elevated_wait(std::move(args), *launcher);
    };
    auto job_op = vpn.runtime().spawn_blocking(std::move(job));
    auto outcome = co_await std::move(job_op);
    // The outer result is tested before the inner one, since dereferencing a failed expected is
    // undefined. Declining ends here because falling through to the helper would raise a second
    // prompt.
    if (outcome && !*outcome && outcome->error().is_declined()) {
      co_return SetUpResult(std::unexpected(PrepareError::denied()));
    }
    if (!outcome || !*outcome) {
      const std::string why = !outcome ? outcome.error().report() : outcome->error().text();
      TW_WARN(kTarget, "could not install the tunnel service ({}); using a per-connection helper", why);
      co_return std::nullopt;
    }
    // Unavailable and NeedsInstall both lead to another try, as the new service may still be
    // starting. With the defaults, 16 tries with 500 ms pauses spend 8 s on pauses alone before
    // the helper's turn.
    for (int attempt = 0; attempt < options.install_handshakes; ++attempt) {
      auto check_op = service_handshake(options.handshake);
      ServiceCheck check = co_await std::move(check_op);
      if (check.kind == ServiceCheck::Kind::Ready) co_return SetUpResult(std::move(*check.link));
      if (check.kind == ServiceCheck::Kind::Busy) co_return SetUpResult(std::unexpected(PrepareError::failed(check.text)));
      auto pause = tw::async::sleep_for(options.install_pause);
      co_await std::move(pause);
    }
    co_return std::nullopt;
  }

  asio::awaitable<SetUpResult> helper(HelperVpn& vpn) const {
    // Listening comes before the launch: the port must be known for the arguments, and the helper
    // may connect as soon as it starts.
    auto listener = helper::transport::listen_loopback(vpn.runtime().executor());
    if (!listener) co_return std::unexpected(PrepareError::failed(listener.error().report()));

    const std::string token = make_token();
    const std::filesystem::path path = token_file_path(vpn.helper_dir(), options.own_pid);
    // The file must be complete before the launch, because its path is among the helper's
    // arguments.
    auto token_file = write_token_file(path, token);
    if (!token_file) co_return std::unexpected(PrepareError::failed(token_file.error().report()));

    std::error_code ec;
    const auto local = listener->local_endpoint(ec);
    const std::string ipc = ec ? std::string() : fmt::format("tcp:{}:{}", local.address().to_string(), local.port());
    auto job = [args = helper_args(ipc, path, options.own_pid), launcher = options.launcher]() mutable {
      return elevate::run_elevated_nowait(std::move(args), *launcher);
    };
    auto job_op = vpn.runtime().spawn_blocking(std::move(job));
    auto launched = co_await std::move(job_op);
    if (!launched) co_return std::unexpected(PrepareError::failed(launched.error().report()));
    if (!*launched) {
      if (launched->error().is_declined()) co_return std::unexpected(PrepareError::denied());
      co_return std::unexpected(PrepareError::failed(launched->error().text()));
    }
    elevate::Child child = std::move(**launched);

    auto wait_op = accept_helper(*listener, token, *child, options.helper_wait);
    HelperWait waited = co_await std::move(wait_op);
    // The handle is closed and the file removed whatever the end; the helper runs on.
    child.reset();
    { TokenFile gone = std::move(*token_file); }
    // The error code is not read here, as the outcome is already in `waited`.
    listener->close(ec);
    if (waited.kind == HelperWait::Kind::Connected) co_return std::move(*waited.link);
    co_return std::unexpected(PrepareError::failed(waited.text()));
  }
};

}  // namespace

// Passes the path of the token file rather than the token, since other processes can often read a
// command line.
std::vector<std::string> helper_args(const std::string& ipc, const std::filesystem::path& token_file,
                                     std::uint32_t parent_pid) {
  return {"--helper", "--ipc", ipc, "--token-file", token_file.string(), "--parent-pid", std::to_string(parent_pid)};
}

LinkSetUp link_set_up(LinkSetUpOptions options) {
  if (!options.service_allowed) options.service_allowed = [] { return helper::service::win::service_allowed(); };
  if (!options.service_installable)
    options.service_installable = [] { return helper::service::win::service_installable(); };
  if (!options.install_args) options.install_args = [] { return helper::service::win::install_args(); };
  if (!options.launcher) options.launcher = &platform::system_elevated_launcher();
  if (options.own_pid == 0) options.own_pid = static_cast<std::uint32_t>(::getpid());
  // The coroutine from run() keeps a plain `this` pointer, so the options live in a shared object
  // that stays at one address however the returned function is copied or moved. That function, or
  // a copy of it, must outlive the coroutine.
  auto set_up = std::make_shared<const SetUp>(SetUp{std::move(options)});
  return [set_up](HelperVpn& vpn) { return set_up->run(vpn); };
}

HelperVpn::HelperVpn(tw::async::RuntimeHandle runtime, std::filesystem::path helper_dir)
    : HelperVpn(std::move(runtime), std::move(helper_dir), link_set_up()) {}

}  // namespace tarnwell::vpn
