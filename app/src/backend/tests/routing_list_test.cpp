// The home country's routing list: the cached list first, a download when it is missing,
// stale or forced, and routing_list.json as the service's answer left it.
#include <string>
#include <vector>

#include "backend/list_files.h"
#include "lists_support.h"

namespace lists_testing {
namespace {

using Strings = std::vector<std::string>;
using tw_api::RoutingRule;
using Rules = std::vector<RoutingRule>;
using tarnwell::store::RoutingListCache;

// The path as the fake is scripted with it; the recorded target adds /api in front and the asked
// slug as the list parameter.
constexpr const char* kPath = "/v1/routing/rules";
// In seconds, the unit of the clock and of fetched_at.
constexpr std::int64_t kDay = 86400;

RoutingRule rule(std::string type, std::string value) {
  RoutingRule r;
  r.type = std::move(type);
  r.value = std::move(value);
  return r;
}

// Differs from kRuFresh in both type and value, so a comparison shows which source an event came
// from.
const Rules kRuCached = {rule("domain_suffix", "cached.ru")};
// Two sets match "ru" when case is ignored. The first, "RU", must win, so "second.ru" may not turn
// up in any result.
const std::string kAnswer =
    R"({"ok":true,"data":{"lists":[{"slug":"de","rules":[{"type":"domain_suffix","value":"de.example"}]},)"
    R"({"slug":"RU","rules":[{"type":"ip_cidr","value":"5.8.0.0/16"}],"updated_at":"2026-01-01"},)"
    R"({"slug":"ru","rules":[{"type":"domain_suffix","value":"second.ru"}]}]}})";
const Rules kRuFresh = {rule("ip_cidr", "5.8.0.0/16")};

class RoutingListTest : public BackendFixture {
 protected:
  // The task takes its arguments from this frame, so run must finish it before the function
  // returns; the tests also read events and files straight afterwards.
  void refresh(std::string slug, bool force) {
    run([&] { return tb::refresh_routing_list(slug, force, state_, clock_.function()); });
  }
  // Writes a cache file fetched age seconds before the manual clock's present time. A negative age
  // puts the fetch in the future.
  void cache(std::string slug, std::int64_t age, Rules rules) {
    tarnwell::store::write_json(dir_, "routing_list.json",
                                RoutingListCache{.slug = std::move(slug),
                                                 .fetched_at = static_cast<std::uint64_t>(*clock_.now - age),
                                                 .rules = std::move(rules)});
  }
  // Takes the events out of the queue, so each call returns only the lists posted since the call
  // before.
  std::vector<tb::event::RoutingList> lists() {
    std::vector<tb::event::RoutingList> out;
    for (auto& e : take_events()) {
      if (auto* l = std::get_if<tb::event::RoutingList>(&e)) out.push_back(std::move(*l));
    }
    return out;
  }
  std::size_t downloads() const { return fake_->request_count(); }

  ManualUnixClock clock_;
};

// The cached list is posted in each case, even when it is stale or a download is forced, and the
// fresh list follows as a second event. The limit is inclusive: at 6 days the cache is enough, at
// exactly 7 it is downloaded again. A future fetch time counts as stale, or a clock set back could
// keep an old list for a long time.
TEST_F(RoutingListTest, CacheAgeAndForce) {
  struct Case {
    std::string name;
    std::int64_t age;
    bool force;
    bool downloads;
  };
  const std::vector<Case> cases = {
      {"six days old", 6 * kDay, false, false},
      {"six days old, forced", 6 * kDay, true, true},
      {"exactly seven days is stale", 7 * kDay, false, true},
      {"a fetch time in the future is stale", -kDay, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the request count, so downloads() covers this case alone.
    fake_->clear_requests();
    fake_->answer("GET", kPath, Answer::json(kAnswer));
    cache("ru", c.age, kRuCached);
    refresh("ru", c.force);
    std::vector<tb::event::RoutingList> want = {{"ru", kRuCached}};
    if (c.downloads) want.push_back({"ru", kRuFresh});
    EXPECT_EQ(lists(), want);
    ASSERT_EQ(downloads(), c.downloads ? 1u : 0u);
    if (c.downloads) {
      EXPECT_EQ(fake_->requests().back().target, "/api/v1/routing/rules?list=ru");
    }
  }
}

TEST_F(RoutingListTest, AnotherCountrysCacheIsPostedThenTheAskedListIsFetched) {
  // At one day old this cache would be fresh enough; only its different slug forces the download.
  cache("de", kDay, {rule("domain_suffix", "de.example")});
  fake_->answer("GET", kPath, Answer::json(kAnswer));
  refresh("ru", false);
  EXPECT_EQ(lists(), (std::vector<tb::event::RoutingList>{{"de", {rule("domain_suffix", "de.example")}},
                                                          {"ru", kRuFresh}}));
  // The first set matching ignoring case wins; its own slug and date are not kept.
  const auto stored = tarnwell::store::read_routing_list_cache(dir_);
  ASSERT_TRUE(stored);
  // The stored slug is "ru" as asked, not the answer's "RU", and the time is the manual clock's,
  // not the answer's updated_at.
  EXPECT_EQ(*stored, (RoutingListCache{.slug = "ru", .fetched_at = 1'800'000'000, .rules = kRuFresh}));
  EXPECT_EQ(read("routing_list.json"),
            R"({"slug":"ru","fetched_at":1800000000,"rules":[{"type":"ip_cidr","value":"5.8.0.0/16"}]})");
  EXPECT_EQ(log_lines_from("routing list"), Strings{"INFO routing list for ru: 1 rules"});
}

TEST_F(RoutingListTest, AnAnswerWithoutTheListStoresItEmpty) {
  fake_->answer("GET", kPath, Answer::json(kAnswer));
  refresh("fi", false);  // no cache: no early event
  // The answer has lists, but none for "fi". The result is an empty list that is both posted and
  // stored, not an error.
  EXPECT_EQ(lists(), (std::vector<tb::event::RoutingList>{{"fi", {}}}));
  EXPECT_EQ(tarnwell::store::read_routing_list_cache(dir_)->slug, "fi");
}

// A 404 is a final answer, unlike a 500: it is stored as an empty list with the current time. Six
// days later that cache gives the one event and the request count stays at 1.
TEST_F(RoutingListTest, NotFoundIsCachedAsEmptyForSevenDays) {
  fake_->answer("GET", kPath, Answer::json(R"({"ok":false,"error":"no such list"})", 404));
  refresh("zz", false);
  EXPECT_EQ(lists(), (std::vector<tb::event::RoutingList>{{"zz", {}}}));
  *clock_.now += 6 * kDay;
  refresh("zz", false);
  EXPECT_EQ(lists(), (std::vector<tb::event::RoutingList>{{"zz", {}}}));
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(RoutingListTest, AServerErrorOnlyWarns) {
  // Eight days is past the limit, so a download is tried and meets the 500.
  cache("ru", 8 * kDay, kRuCached);
  const std::string before = read("routing_list.json");
  fake_->answer("GET", kPath, Answer::json(R"({"ok":false,"error":"database down"})", 500));
  log_->take();
  refresh("ru", false);
  EXPECT_EQ(lists(), (std::vector<tb::event::RoutingList>{{"ru", kRuCached}}));
  // The file must stay the same byte for byte. With the old fetched_at kept, the list is still
  // stale and the next refresh tries again.
  EXPECT_EQ(read("routing_list.json"), before);
  const auto lines = log_lines_from("routing list");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN routing list refresh failed for ru: ")) << lines[0];
  EXPECT_NE(lines[0].find("database down"), std::string::npos) << lines[0];
}

TEST_F(RoutingListTest, ACorruptCacheCountsAsAbsent) {
  // The fetch time is current, so only the missing rules make this cache unusable. It gives no
  // early event and leads to a download.
  write("routing_list.json", R"({"slug":"ru","fetched_at":1800000000})");  // no rules
  fake_->answer("GET", kPath, Answer::json(kAnswer));
  refresh("ru", false);
  EXPECT_EQ(lists(), (std::vector<tb::event::RoutingList>{{"ru", kRuFresh}}));
  // The positional form is read as well.
  write("routing_list.json", R"(["ru",1800000000,[{"type":"ip_cidr","value":"1.1.1.0/24"}]])");
  refresh("ru", false);
  EXPECT_EQ(lists(), (std::vector<tb::event::RoutingList>{{"ru", {rule("ip_cidr", "1.1.1.0/24")}}}));
  EXPECT_EQ(downloads(), 1u);
}

// The whole slug must match: "rus" is passed over although it starts with "ru", and "r" finds
// nothing. Of "RU" and "ru" the earlier one is returned, which its rule proves, as the later set
// has none.
TEST(FindRoutingListTest, FirstCaseInsensitiveMatch) {
  std::vector<tw_api::RoutingRuleSet> sets(3);
  sets[0].slug = "rus";
  sets[1].slug = "RU";
  sets[1].rules = {rule("a", "1")};
  sets[2].slug = "ru";
  const auto found = tb::find_routing_list(sets, "ru");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->rules, (Rules{rule("a", "1")}));
  EXPECT_FALSE(tb::find_routing_list(sets, "r"));
}

// ApplyRouting: the ad-block refresh, when asked for, ends before the spec reaches the tunnel.
TEST_F(RoutingListTest, ApplyRoutingRefreshesTheAdblockListFirst) {
  fake_->answer("GET", "/v1/routing/adblock", Answer::gzip("ads.example\n"));
  tw_protocol::RoutingSpec spec;
  // With ad-blocking off, the spec goes straight to the tunnel and nothing is downloaded.
  spec.adblock = false;
  run([&] { return tb::apply_routing(spec, state_, clock_.function()); });
  EXPECT_EQ(vpn_->calls(), Strings{"update_routing"});
  EXPECT_EQ(downloads(), 0u);

  spec.adblock = true;
  run([&] { return tb::apply_routing(spec, state_, clock_.function()); });
  // The recorded calls add up over both runs: the first update_routing belongs to the run above.
  // In the second, set_adblock has to come before update_routing, so the tunnel has the list when
  // it gets a spec that uses it.
  EXPECT_EQ(vpn_->calls(), (Strings{"update_routing", "set_adblock", "update_routing"}));
  EXPECT_EQ(downloads(), 1u);
}

}  // namespace
}  // namespace lists_testing
