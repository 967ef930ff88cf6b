/*
 * Counts sessions under one mutex: a ticket saves the count when it is taken and is current while
 * the two are equal. A ticket holding 3 goes stale when `end` raises the count to 4.
 */
#include "backend/account_session.h"

#include "backend/state.h"

namespace tarnwell::backend {

void AccountSession::end(const std::filesystem::path& data_dir) {
  std::lock_guard lock(mu_);
  ++generation_;
  forget_account_files(data_dir);
}

SessionTicket::SessionTicket(std::shared_ptr<AccountSession> session) : session_(std::move(session)) {
  std::lock_guard lock(session_->mu_);
  generation_ = session_->generation_;
}

bool SessionTicket::current() const {
  std::lock_guard lock(session_->mu_);
  return session_->generation_ == generation_;
}

}  // namespace tarnwell::backend
