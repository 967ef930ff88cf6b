#pragma once
// The lab's stand-in for the service: one account with a known e-mail and password, the
// fixture documents for plans, status, devices and tickets, several countries whose
// servers are the lab's nodes. Sign-in checks the password and hands out a token; every
// other account request must carry a token that is still valid. The writes the screens make
// (redeem, removing a device, the sign-in code, the Happ link, a reply, a new request) change
// the account's documents for as long as the lab runs.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"
#include "tw/result.h"

namespace tw_lab {

inline constexpr const char* kEmail = "lab@tarnwell.test";
inline constexpr const char* kPassword = "lab-password";
inline constexpr const char* kUuid = "6c61622d-7477-4000-8000-00000000a001";
// The one code the lab redeems, any number of times; every other code is refused.
inline constexpr const char* kRedeemCode = "LAB-30-DAYS";
inline constexpr const char* kPairCode = "LAB-7TQ4";
inline constexpr const char* kHappLink = "https://lab.tarnwell.test/happ/6c61622d";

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
  fake_service::Answer devices(const fake_service::LoggedRequest& request);
  fake_service::Answer remove_device(const fake_service::LoggedRequest& request);
  fake_service::Answer redeem(const fake_service::LoggedRequest& request);
  fake_service::Answer pair_code(const fake_service::LoggedRequest& request);
  fake_service::Answer happ_link(const fake_service::LoggedRequest& request);
  fake_service::Answer tickets(const fake_service::LoggedRequest& request);
  fake_service::Answer ticket(const fake_service::LoggedRequest& request);
  fake_service::Answer reply(const fake_service::LoggedRequest& request);
  fake_service::Answer create_ticket(const fake_service::LoggedRequest& request);
  std::size_t tokens_given() const { return tokens_given_.load(); }

 private:
  LabAccount() = default;
  bool token_valid(const fake_service::LoggedRequest& request) const;

  std::vector<LabCountry> countries_;
  std::string plans_, status_, referrals_;
  mutable std::mutex mu_;
  std::set<std::string> tokens_;
  // The documents the writes change: the devices document, the list of requests (newest
  // first) and each request's messages by slug.
  nlohmann::json devices_;
  nlohmann::json tickets_;
  std::map<std::string, nlohmann::json> messages_;
  int tickets_made_ = 0;
  std::atomic<std::size_t> tokens_given_{0};
};

}  // namespace tw_lab
