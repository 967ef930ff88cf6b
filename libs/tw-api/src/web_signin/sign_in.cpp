#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tw/error.h"
#include "tw_api/web_signin/web_signin.h"

namespace tw_api::web_signin {

namespace {

class Listener {
 public:
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd_ = -1;
};

std::string os_text(int code) { return tw::Error::from_os(code).display(); }

}  // namespace

SignInResult sign_in(std::string_view origin, const SignInPageTexts& texts,
                     std::shared_ptr<std::atomic<bool>> cancel, const OpenUrl& open_url,
                     const SignInTimings& timings) {
  // The listener is closed on every way out, so a late browser is refused by the system.
  Listener listener;
  listener.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd_ < 0) return std::unexpected(SignInError::other(os_text(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd_, SOMAXCONN) != 0) {
    return std::unexpected(SignInError::other(os_text(errno)));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(SignInError::other(os_text(errno)));
  }
  const std::uint16_t port = ntohs(address.sin_port);
  const int flags = ::fcntl(listener.fd_, F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(SignInError::other(os_text(errno)));
  }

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
    const int connection = ::accept4(listener.fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        std::this_thread::sleep_for(timings.accept_poll);
        continue;
      }
      // A connection that was reset before it was taken is no failure of the listener.
      if (error == EINTR || error == ECONNABORTED) continue;
      return std::unexpected(SignInError::other(os_text(error)));
    }
    CallbackOutcome outcome = serve_callback(connection, texts, limits);
    switch (outcome.kind) {
      case CallbackOutcome::Kind::KeepWaiting: continue;
      case CallbackOutcome::Kind::Granted: return Granted{std::move(outcome.grant), pkce.verifier};
      case CallbackOutcome::Kind::Finished: return std::unexpected(std::move(*outcome.error));
    }
  }
}

}  // namespace tw_api::web_signin
