// The service first, the stored copy only when the service cannot be reached.

#include "support.h"

#include "backend/caches.h"
#include "platform/fake_sealer.h"
#include "store/json_files.h"

namespace backend_testing {
namespace {

namespace ts = tarnwell::store;

class FetchAndCache : public ServiceFixture {};

constexpr const char* kCountries =
    R"({"ok":true,"data":{"countries":[{"country":"DE","is_premium":true,"server_count":3}],"default_country":"DE"}})";
// The copy holds the bare data object, without the ok and data envelope of the service. It names
// NL where the service names DE, so the country of a result tells which source it came from.
constexpr const char* kStoredCountries =
    R"({"countries":[{"country":"NL","is_premium":false,"server_count":1}],"default_country":null})";

TEST_F(FetchAndCache, CountryListTable) {
  struct Case {
    const char* name;
    bool service_down;
    std::optional<Answer> answer;
    std::optional<std::string> stored;  // countries.json before the call
    // Empty in a row without an error means that the result must be an empty list.
    std::optional<std::string> country;  // the first country of a successful result
    std::optional<tw_api::ApiError::Kind> error;
    bool rewritten;
    bool set_aside = false;  // a copy that does not parse is kept as countries.json.bad
  };
  // In the last row the service does answer, if with a 500. That counts as reached, so the caller
  // gets the error, of kind Http, and the NL copy is neither served nor changed.
  const Case cases[] = {
      {"fresh replaces the copy", false, Answer::json(kCountries), kStoredCountries, "DE", std::nullopt, true},
      {"an empty list is stored too", false, Answer::json(R"({"ok":true,"data":{"countries":[]}})"), kStoredCountries,
       std::nullopt, std::nullopt, true},
      {"offline with a copy gives the copy", true, std::nullopt, kStoredCountries, "NL", std::nullopt, false},
      {"offline without a copy", true, std::nullopt, std::nullopt, std::nullopt, tw_api::ApiError::Kind::Network,
       false},
      {"offline with a broken copy", true, std::nullopt, std::string("{not json"), std::nullopt,
       tw_api::ApiError::Kind::Network, false, true},
      {"a 500 skips the copy", false, Answer::json(R"({"ok":false,"error":"boom"})", 500), kStoredCountries,
       std::nullopt, tw_api::ApiError::Kind::Http, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rows leave a rewritten copy or a set-aside one behind; either would falsify what
    // this row finds on disk.
    fs::remove(dir_ / "countries.json");
    fs::remove(dir_ / "countries.json.bad");
    if (c.stored) write_file(dir_ / "countries.json", *c.stored);
    ASSERT_TRUE(service_->set_down(c.service_down));
    if (c.answer) service_->answer("GET", "/v1/countries", *c.answer);
    auto api = make_client();
    log_->take();
    auto result = ts::countries_cache(*api, dir_);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.error);
      if (*c.error == tw_api::ApiError::Kind::Network) {
        EXPECT_TRUE(result.error().display().starts_with("network error: "));
      }
    } else {
      ASSERT_TRUE(result) << result.error().display();
      if (c.country) {
        ASSERT_FALSE(result->countries.empty());
        EXPECT_EQ(result->countries.front().country, *c.country);
      } else {
        EXPECT_TRUE(result->countries.empty());
      }
    }
    // A missing file reads as an empty string here, which is how the broken-copy row checks that
    // countries.json is gone after it was set aside.
    const std::string now_stored = fs::exists(dir_ / "countries.json") ? read_file(dir_ / "countries.json") : "";
    if (c.rewritten) {
      EXPECT_NE(now_stored, c.stored.value_or(""));
      // Reading the file back and comparing it with the result shows that the new copy is
      // complete, not merely different; in the empty-list row it must hold the empty list in place
      // of NL.
      auto again = ts::read_json<tw_api::CountryListResponse>(dir_, "countries.json");
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *result);
    } else if (c.set_aside) {
      EXPECT_EQ(now_stored, "");
      EXPECT_EQ(read_file(dir_ / "countries.json.bad"), c.stored.value_or(""));
    } else {
      EXPECT_EQ(now_stored, c.stored.value_or(""));
    }
    if (c.service_down && !c.error) {
      // Beyond the client's own request line, the error behind a served copy leaves no trace.
      for (const auto& line : log_->lines()) {
        EXPECT_TRUE(line.starts_with("WARN GET /v1/countries failed: ") || line.starts_with("DEBUG")) << line;
      }
    }
  }
}

TEST_F(FetchAndCache, ProfileA401IgnoresTheCopyAndOfflineServesItUnsealed) {
  auto sealer = platform::make_fake_sealer();
  tw_api::User stored;
  stored.id = 9;
  stored.vless_uuid = "uuid-9";
  ts::write_json(dir_, "profile.json", stored, sealer.get());
  // The sealed file must not show the uuid in plain text; otherwise the offline call at the end
  // would prove nothing about unsealing.
  ASSERT_EQ(read_file(dir_ / "profile.json").find("uuid-9"), std::string::npos);

  service_->answer("GET", "/v1/user/profile", Answer::json(R"({"ok":false,"error":"expired"})", 401));
  auto api = make_client("tok");
  const tarnwell::backend::SessionTicket ticket(std::make_shared<tarnwell::backend::AccountSession>());
  // A readable copy lies on disk, yet the 401 must come back as the error: the service was reached
  // and refused the account.
  auto refused = ts::profile_cache(*api, dir_, ticket, sealer.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), tw_api::ApiError::http(401, "expired"));

  ASSERT_TRUE(service_->set_down(true));
  // The same copy now serves as the result, which also shows that the 401 neither deleted nor
  // overwrote it.
  auto offline = ts::profile_cache(*api, dir_, ticket, sealer.get());
  ASSERT_TRUE(offline) << offline.error().display();
  EXPECT_EQ(*offline, stored);
}

}  // namespace
}  // namespace backend_testing
