#include <cstring>
#include <thread>

#include "../socket_calls.h"
#include "tw/error.h"
#include "tw_api/web_signin/web_signin.h"

namespace tw_api::web_signin {

namespace {

class Listener {
 public:
  ~Listener() {
    if (fd_ != net::kNoSocket) net::close(fd_);
  }
  net::Socket fd_ = net::kNoSocket;
};

std::string os_text(int code) { return tw::Error::from_os(code).display(); }

}  // namespace

SignInResult sign_in(std::string_view origin, const SignInPageTexts& texts,
                     std::shared_ptr<std::atomic<bool>> cancel, const OpenUrl& open_url,
                     const SignInTimings& timings) {
  // The listener is closed on every way out, so a late browser is refused by the system.
  Listener listener;
  listener.fd_ = net::stream_socket();
  if (listener.fd_ == net::kNoSocket) return std::unexpected(SignInError::other(os_text(net::last_error())));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd_, SOMAXCONN) != 0) {
    return std::unexpected(SignInError::other(os_text(net::last_error())));
  }
  net::Length length = sizeof address;
  if (::getsockname(listener.fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(SignInError::other(os_text(net::last_error())));
  }
  const std::uint16_t port = ntohs(address.sin_port);
  if (!net::set_non_blocking(listener.fd_)) return std::unexpected(SignInError::other(os_text(net::last_error())));

  const PkcePair pkce = make_pkce_pair();
  if (!open_url || !open_url(signin_url(origin, port, pkce.challenge))) {
    return std::unexpected(SignInError::other("could not open the browser"));
  }
  const auto deadline = Clock::now() + timings.deadline;
  const auto cancelled = [&] { return cancel && cancel->load(); };

  ReadLimits limits;
  limits.receive_timeout = timings.receive_timeout;
  limits.request_limit = timings.request_limit;
  limits.stop_check = timings.accept_poll;
  limits.stop = [&] { return cancelled() || Clock::now() > deadline; };

  for (;;) {
    if (cancelled()) return std::unexpected(SignInError::cancelled());
    if (Clock::now() > deadline) return std::unexpected(SignInError::timed_out());
    const net::Socket connection = net::accept(listener.fd_);
    if (connection == net::kNoSocket) {
      const int error = net::last_error();
      if (error == net::kWouldBlock) {
        std::this_thread::sleep_for(timings.accept_poll);
        continue;
      }
      // A connection that was reset before it was taken is no failure of the listener.
      if (error == net::kInterrupted || error == net::kAborted) continue;
      return std::unexpected(SignInError::other(os_text(error)));
    }
    CallbackOutcome outcome = serve_callback(static_cast<NativeSocket>(connection), texts, limits);
    switch (outcome.kind) {
      case CallbackOutcome::Kind::KeepWaiting: continue;
      case CallbackOutcome::Kind::Granted: return Granted{std::move(outcome.grant), pkce.verifier};
      case CallbackOutcome::Kind::Finished: return std::unexpected(std::move(*outcome.error));
    }
  }
}

}  // namespace tw_api::web_signin
