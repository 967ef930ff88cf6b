// A fetch of a per-account file that is answered only after the user signed out: what it
// brings is dropped, so the next account never starts from the last one's data.

#include <condition_variable>
#include <thread>

#include "backend/account.h"
#include "backend/connect_flow.h"
#include "backend/dispatch.h"
#include "lists_support.h"

namespace lists_testing {
namespace {

// Holds the fake's answers until released.
class Gate {
 public:
  // Sets the flag under the lock, so a wait() that begins later returns at once and one already
  // blocked is woken.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    // The 10 s limit lets the fake's handler answer even if no one opens the gate, so a broken
    // case fails instead of hanging.
    cv_.wait_for(lock, 10s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class SignOutRace : public BackendFixture {
 protected:
  // Polls the fake's log for an exact path, so the caller must include the /api prefix; false
  // after 5 s.
  bool wait_request(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      for (const auto& r : fake_->requests()) {
        if (r.path == path) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
};

TEST_F(SignOutRace, AFetchAnsweredAfterSignOutWritesNothing) {
  struct Case {
    const char* name;
    std::string path;  // after /api
    std::string answer;
    std::string file;
    std::function<asio::awaitable<void>(tb::StatePtr)> task;
  };
  const std::vector<Case> cases = {
      {"the profile refresh", "/v1/user/profile",
       R"({"ok":true,"data":{"id":7,"email":"old@x.test","vless_uuid":"uuid-of-the-old-account"}})", "profile.json",
       [](tb::StatePtr s) { return tb::refresh_account(std::move(s)); }},
      {"the background refresh of a server list", "/v1/connect",
       R"({"ok":true,"data":{"country":"DE","vless_uuid":"uuid-of-the-old-account","servers":[]}})",
       "connect-DE.json",
       [](tb::StatePtr s) {
         // Made before `s` is moved: as arguments of one call the two could be evaluated in either
         // order, leaving `s` empty.
         tb::SessionTicket ticket(s->account_session);
         return tb::prefetch_connect(std::move(s), "DE", std::move(ticket));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_process();
    state_->api->set_token("tok-old");
    fake_->clear_requests();
    auto gate = std::make_shared<Gate>();
    fake_->respond("GET", c.path, [gate, body = c.answer](const fake_service::LoggedRequest&) {
      gate->wait();
      return Answer::json(body);
    });
    // A second thread signs out while the task waits for its answer. The order matters: request
    // seen, token cleared, gate opened. Opened earlier, the answer could be handled while the old
    // account was still signed in.
    std::thread sign_out([&] {
      const bool asked = wait_request("/api" + c.path);
      EXPECT_TRUE(asked);
      tb::dispatch(state_, tb::command::SetToken{std::nullopt});
      gate->open();
    });
    run([&] { return c.task(state_); });
    sign_out.join();
    EXPECT_FALSE(exists(c.file));
    for (const auto& e : take_events()) {
      // Other events may come; only a profile is wrong here.
      EXPECT_FALSE(std::holds_alternative<tb::event::Profile>(e)) << "the old account's profile was posted";
    }
  }
}

}  // namespace
}  // namespace lists_testing
