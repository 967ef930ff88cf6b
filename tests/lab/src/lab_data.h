#pragma once
// The lab's stand-in for the service: one account with a known e-mail and password, the
// fixture documents for plans, status, devices and tickets, several countries whose
// servers are the lab's nodes. Sign-in checks the password and hands out a token; every
// other account request must carry a token that is still valid.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "tw/result.h"

namespace tw_lab {

inline constexpr const char* kEmail = "lab@tarnwell.test";
inline constexpr const char* kPassword = "lab-password";
inline constexpr const char* kUuid = "6c61622d-7477-4000-8000-00000000a001";

// One node as the connect answer names it.
struct LabServer {
  std::string hostname;
  std::string public_key;  // base64url
  std::string short_id;    // hex
};

struct LabCountry {
  std::string code;
  std::vector<LabServer> servers;  // tried in this order
};

class LabAccount {
 public:
  // `fixtures` is the folder of the fixture documents (plans.json, status.json, ...).
  static tw::Result<std::unique_ptr<LabAccount>> create(const std::string& fixtures, std::vector<LabCountry> countries);

  // Installs the answers on one fake host; both hosts of the lab share this account.
  void serve(fake_service::FakeService& host);

  // The answer to a request, for the responders and for tests.
  fake_service::Answer login(const fake_service::LoggedRequest& request);
  fake_service::Answer connect(const fake_service::LoggedRequest& request);
  fake_service::Answer authorized(const fake_service::LoggedRequest& request, const std::string& data_json);
  std::size_t tokens_given() const { return tokens_given_.load(); }

 private:
  LabAccount() = default;
  bool token_valid(const fake_service::LoggedRequest& request) const;

  std::vector<LabCountry> countries_;
  std::string plans_, status_, devices_, tickets_, ticket_, referrals_;
  mutable std::mutex mu_;
  std::set<std::string> tokens_;
  std::atomic<std::size_t> tokens_given_{0};
};

}  // namespace tw_lab
