#pragma once
// The signed-in session that the per-account files (profile.json, connect-<CC>.json)
// belong to. Sign-out moves it on and deletes the files under its lock; a task takes a
// ticket when it starts and writes such a file only under that lock while its session is
// still the current one, so an answer that arrives after sign-out cannot bring the last
// account's nodes or profile back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tarnwell::backend {

class AccountSession {
 public:
  // Ends the current session: the files are deleted and every ticket taken so far is void.
  void end(const std::filesystem::path& data_dir);

 private:
  friend class SessionTicket;
  std::mutex mu_;
  std::uint64_t generation_ = 0;  // under mu_
};

class SessionTicket {
 public:
  // A ticket for the session current now (the session must not be null).
  explicit SessionTicket(std::shared_ptr<AccountSession> session);

  // Whether the ticket's session is still the current one (it may end right after).
  bool current() const;

  // Runs `write` under the session's lock when the ticket's session is still the current
  // one; otherwise writes nothing and returns false.
  template <class Write>
  bool write_if_current(Write&& write) const {
    std::lock_guard lock(session_->mu_);
    if (session_->generation_ != generation_) return false;
    write();
    return true;
  }

 private:
  std::shared_ptr<AccountSession> session_;
  std::uint64_t generation_ = 0;
};

}  // namespace tarnwell::backend
