// The router: rule building, the decision order with its tie-breaks, and the name check.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "tw/log.h"
#include "tw/testing/replace_log.h"
#include "tw_engine/router.h"

namespace tw_engine {
namespace {

using asio::ip::make_address;
// `match_cidr` and `match_domain` return a byte that is either a RouteDecision value or this
// marker for no match. `decide` and `decide_ip` return a RouteDecision and turn no match into
// Proxy.
constexpr std::uint8_t kNone = Router::kNoMatch;
constexpr auto D = RouteDecision::Direct;
constexpr auto R = RouteDecision::Reject;
constexpr auto P = RouteDecision::Proxy;

std::uint8_t byte(RouteDecision r) { return static_cast<std::uint8_t>(r); }

// Builds rules with address entries and nothing else, so a match can come from no other kind of
// rule.
RouterRules cidrs(std::vector<std::string> list) {
  RouterRules r;
  r.cidrs = std::move(list);
  return r;
}

// The rule set behind the decision table below.
RouterRules table_rules() {
  RouterRules r;
  r.cidrs = {"10.0.0.0/8", "2001:db8:aa::/48"};
  r.exact = {"Direct.Example"};
  r.suffixes = {"example.org"};
  r.adblock = {"ads.example.com"};
  r.always_direct = {"10.9.9.9", " Host.Example "};
  return r;
}

struct DecideCase {
  const char* what;
  const char* ip;
  // nullopt and an empty text are separate inputs that must give the same answer. The view points
  // at string literals, so it outlives the parameter table.
  std::optional<std::string_view> domain;
  RouteDecision want;
};

class RouterDecide : public ::testing::TestWithParam<DecideCase> {};

TEST_P(RouterDecide, FollowsTheDecisionOrder) {
  // Built once and shared by all cases of the table. It is const, so a case cannot add rules that
  // would change the answer of a later one.
  static const Router router(table_rules());
  const DecideCase& c = GetParam();
  EXPECT_EQ(router.decide(make_address(c.ip), c.domain), c.want) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouterDecide,
    ::testing::Values(
        DecideCase{"no rule, no domain", "203.0.113.5", std::nullopt, P},
        DecideCase{"no rule, unknown domain", "203.0.113.5", "unknown.test", P},
        DecideCase{"address Direct, no domain", "10.1.2.3", std::nullopt, D},
        DecideCase{"address Direct, unknown domain", "10.1.2.3", "unknown.test", D},
        DecideCase{"address Direct, ad-blocked domain", "10.1.2.3", "ads.example.com", R},
        DecideCase{"ad-blocked name below the entry", "203.0.113.5", "x.ads.example.com", R},
        DecideCase{"exact name, case folded", "203.0.113.5", "DIRECT.example", D},
        DecideCase{"suffix itself", "203.0.113.5", "example.org", D},
        DecideCase{"name below the suffix", "203.0.113.5", "a.b.example.org", D},
        DecideCase{"suffix is not a substring match", "203.0.113.5", "badexample.org", P},
        DecideCase{"empty domain is no domain", "203.0.113.5", "", P},
        DecideCase{"empty domain, address Direct", "10.1.2.3", "", D},
        DecideCase{"always-direct address beats ad-block", "10.9.9.9", "ads.example.com", D},
        DecideCase{"always-direct names are not domain rules", "203.0.113.5", "host.example", P},
        DecideCase{"IPv6 rule", "2001:db8:aa:1::1", std::nullopt, D},
        DecideCase{"IPv6 outside the rule", "2001:db8:ab::1", std::nullopt, P},
        DecideCase{"IPv4-mapped address meets IPv4 rules", "::ffff:10.1.2.3", std::nullopt, D},
        DecideCase{"IPv4-compatible address does not", "::10.1.2.3", std::nullopt, P}));

TEST(Router, TieBreaksBetweenAddressAndDomainRules) {
  Router r = Router::empty();
  r.add_cidr("198.51.100.0/24", R);
  r.add_cidr("10.0.0.0/8", D);
  r.add_cidr("172.16.0.0/12", P);
  r.add_suffix("direct.test", D);
  r.add_suffix("proxy.test", P);
  r.add_adblock("blocked.test");

  // An address Reject beats every domain rule.
  EXPECT_EQ(r.decide(make_address("198.51.100.7"), "direct.test"), R);
  // A domain's Direct or Reject beats an address Direct.
  EXPECT_EQ(r.decide(make_address("10.0.0.1"), "blocked.test"), R);
  // The address matches a Proxy rule, which does not hold back the domain's Direct.
  EXPECT_EQ(r.decide(make_address("172.16.0.1"), "direct.test"), D);
  // A Proxy rule acts like no rule: it never overrides an address Direct.
  EXPECT_EQ(r.decide(make_address("10.0.0.1"), "proxy.test"), D);
  EXPECT_EQ(r.decide(make_address("172.16.0.1"), std::nullopt), P);
  EXPECT_EQ(r.decide(make_address("203.0.113.1"), "proxy.test"), P);

  EXPECT_EQ(r.decide_ip(make_address("198.51.100.7")), R);
  EXPECT_EQ(r.decide_ip(make_address("10.0.0.1")), D);
  EXPECT_EQ(r.decide_ip(make_address("172.16.0.1")), P);
  EXPECT_EQ(r.decide_ip(make_address("203.0.113.1")), P);
}

TEST(Router, FirstAddedCidrRuleDecides) {
  Router a = Router::empty();
  a.add_cidr("10.0.0.0/8", D);
  a.add_cidr("10.1.0.0/16", R);
  EXPECT_EQ(a.match_cidr(make_address("10.1.2.3")), byte(D));

  Router b = Router::empty();
  b.add_cidr("10.1.0.0/16", R);
  b.add_cidr("10.0.0.0/8", D);
  EXPECT_EQ(b.match_cidr(make_address("10.1.2.3")), byte(R));
  EXPECT_EQ(b.match_cidr(make_address("10.2.0.1")), byte(D));
}

struct CidrCase {
  const char* entry;
  // An accepted entry becomes exactly one rule in one of the two families. Zero in both means that
  // the entry was refused.
  std::size_t v4, v6;  // rules the entry becomes
  const char* inside;  // an address it matches, or null
  const char* outside; // an address it must not match, or null
};

TEST(Router, ParsesCidrEntries) {
  // Some rows sit on exact limits. 4294967296 is 2^32, which would wrap to 0 in 32 bits and turn a
  // bad entry into a rule for every address. With /10, fe80 up to febf share their first ten bits
  // and fec0 does not. With /33 the deciding bit is the top one of the third group, clear in 7fff
  // and set in 8000. With /127 the last bit is cleared, so ::1 covers ::0 and ::1 but not ::2.
  const CidrCase cases[] = {
      {" 192.168.1.1 ", 1, 0, "192.168.1.1", "192.168.1.2"},
      {"\t10.1.2.3/8\n", 1, 0, "10.200.0.1", "11.0.0.1"},  // host bits are cleared
      {"10.0.0.0/+8", 1, 0, "10.0.0.1", nullptr},
      {"0.0.0.0/0", 1, 0, "203.0.113.9", nullptr},
      {"10.0.0.0/32", 1, 0, "10.0.0.0", "10.0.0.1"},
      {"10.0.0.0/33", 0, 0, nullptr, nullptr},
      {"10.0.0.0/x", 0, 0, nullptr, nullptr},
      {"10.0.0.0/-1", 0, 0, nullptr, nullptr},
      {"10.0.0.0/", 0, 0, nullptr, nullptr},
      {"10.0.0.0/+", 0, 0, nullptr, nullptr},
      {"10.0.0.0/4294967296", 0, 0, nullptr, nullptr},
      {"10.0.0.0/ 8", 0, 0, nullptr, nullptr},
      {"/8", 0, 0, nullptr, nullptr},
      {"10.0.0/8", 0, 0, nullptr, nullptr},
      {"10.0.0.256/8", 0, 0, nullptr, nullptr},
      {"10.0.0.0.1/8", 0, 0, nullptr, nullptr},
      {"fe80::/129", 0, 0, nullptr, nullptr},
      {"[fe80::]/10", 0, 1, "febf::1", "fec0::1"},
      {"fe80::/10", 0, 1, "fe80::1", "fe00::1"},
      {"2001:DB8::/32", 0, 1, "2001:db8:ffff::1", "2001:db9::1"},
      {"::/0", 0, 1, "2001:db8::1", nullptr},
      {"2001:db8::1/128", 0, 1, "2001:db8::1", "2001:db8::2"},
      {"2001:db8::1/127", 0, 1, "2001:db8::", "2001:db8::2"},
      {"2001:db8:0:0:0:0:0:0/33", 0, 1, "2001:db8:7fff::1", "2001:db8:8000::1"},
      // Mapped destinations meet the IPv4 rules only.
      {"::ffff:192.0.2.0/120", 0, 1, nullptr, "::ffff:192.0.2.5"},
      {"2001:db8::g/32", 0, 0, nullptr, nullptr},
      {"2001:db8:::1/64", 0, 0, nullptr, nullptr},
      {"1:2:3:4:5:6:7:8:9/64", 0, 0, nullptr, nullptr},
      {"fe80::1%1/64", 0, 0, nullptr, nullptr},
      {"[fe80::/10", 0, 0, nullptr, nullptr},
      // A bare IPv6 address is a host rule, as a bare IPv4 address is.
      {"2001:db8::1", 0, 1, "2001:db8::1", "2001:db8::2"},
      {" 2001:db8::5 ", 0, 1, "2001:db8::5", "2001:db8:0:1::5"},
  };
  for (const CidrCase& c : cases) {
    // A fresh router for each entry, so the counts and matches belong to that entry alone. A
    // refused entry must not make the constructor fail.
    Router r(cidrs({c.entry}));
    EXPECT_EQ(r.v4_cidr_count(), c.v4) << c.entry;
    EXPECT_EQ(r.v6_cidr_count(), c.v6) << c.entry;
    // The null check is needed: `make_address` takes text, and a null pointer is not a valid
    // string.
    if (c.inside) {
      EXPECT_EQ(r.match_cidr(make_address(c.inside)), byte(D)) << c.entry;
    }
    if (c.outside) {
      EXPECT_EQ(r.match_cidr(make_address(c.outside)), kNone) << c.entry;
    }
  }
}

TEST(Router, AdblockBlocksTheDomainAndNamesBelowIt) {
  RouterRules rules;
  rules.adblock = {"ads.example.com"};
  Router r(rules);
  EXPECT_EQ(r.match_domain("ads.example.com"), byte(R));
  EXPECT_EQ(r.match_domain("x.ads.example.com"), byte(R));
  EXPECT_EQ(r.match_domain("a.b.ads.example.com"), byte(R));
  EXPECT_EQ(r.match_domain("ADS.Example.COM"), byte(R));
  EXPECT_EQ(r.match_domain("example.com"), kNone);
  EXPECT_EQ(r.match_domain("com"), kNone);
  // The text ends in "ads.example.com", but no dot precedes that part, so it is another name and
  // not one below the entry.
  EXPECT_EQ(r.match_domain("badads.example.com"), kNone);
  // The trailing dot of a fully qualified name is not stripped, so this counts as a different
  // name.
  EXPECT_EQ(r.match_domain("ads.example.com."), kNone);
  EXPECT_EQ(r.match_domain("ads.example.org"), kNone);
  EXPECT_EQ(r.match_domain(""), kNone);
}

// Entries with an empty label, including those with a leading or trailing dot, are refused and not
// repaired. Names differing only in case are one entry. A name below a listed one still counts by
// itself, although its parent already blocks it: a.com, b.a.com and c.b.a.com make three.
TEST(Router, AdblockCountsDistinctValidDomains) {
  struct Case {
    std::vector<std::string> entries;
    std::size_t count;
  } cases[] = {
      {{"", ".a.com", "a.com.", "a..com", "."}, 0},
      {{"b.a.com", "a.com"}, 2},
      {{"a.com", "a.com"}, 1},
      {{"A.com", "a.COM"}, 1},
      {{"a.com", "b.a.com", "c.b.a.com"}, 3},
  };
  for (const Case& c : cases) {
    Router r = Router::empty();
    for (const std::string& e : c.entries) r.add_adblock(e);
    EXPECT_EQ(r.adblock_count(), c.count) << ::testing::PrintToString(c.entries);
  }
  // A listed name never blocks its parent.
  Router r = Router::empty();
  r.add_adblock("b.a.com");
  EXPECT_EQ(r.match_domain("a.com"), kNone);
  EXPECT_EQ(r.match_domain("c.b.a.com"), byte(R));
}

// A code is trimmed, Unicode spaces such as U+00A0 and U+3000 included, and its case is ignored.
// Anything not two long is refused. Unlike ad-block names, repeated codes are kept, so "RU" and
// "ru" make two rules.
TEST(Router, CountryRulesFromGeoipEntries) {
  struct Case {
    std::vector<std::string> geoip;
    std::size_t rules;
  } cases[] = {
      {{" ru "}, 1}, {{"rus", "r", ""}, 0}, {{"RU", "ru"}, 2}, {{"\u00a0ru\u3000"}, 1},
  };
  for (const Case& c : cases) {
    RouterRules rules;
    rules.geoip = c.geoip;
    Router r(rules);
    EXPECT_EQ(r.geo_count(), c.rules);
    // The country table is present just when at least one code was accepted, so a list of nothing
    // but bad codes leaves the router without it.
    EXPECT_EQ(r.has_country_table(), c.rules > 0);
    if (c.rules > 0) {
      EXPECT_EQ(r.match_cidr(make_address("77.88.8.8")), byte(D));
      EXPECT_EQ(r.match_cidr(make_address("::ffff:77.88.8.8")), byte(D));
    }
    EXPECT_EQ(r.match_cidr(make_address("114.114.114.114")), kNone);
  }
}

TEST(Router, CountryLookupOnlyForIpv4AndMappedAddresses) {
  RouterRules rules;
  rules.geoip = {"CN"};
  rules.cidrs = {"10.0.0.0/8"};
  Router r(rules);
  EXPECT_EQ(r.match_cidr(make_address("114.114.114.114")), byte(D));
  EXPECT_EQ(r.match_cidr(make_address("::ffff:114.114.114.114")), byte(D));
  EXPECT_EQ(r.match_cidr(make_address("::ffff:10.1.2.3")), byte(D));
  // The same bits in any other IPv6 form get neither IPv4 rules nor a country lookup.
  EXPECT_EQ(r.match_cidr(make_address("::114.114.114.114")), kNone);
  // 64:ff9b::/96 is the well-known NAT64 prefix. It carries an IPv4 address in its low 32 bits as
  // a mapped address does, yet it is treated as plain IPv6.
  EXPECT_EQ(r.match_cidr(make_address("64:ff9b::114.114.114.114")), kNone);
  EXPECT_EQ(r.match_cidr(make_address("240e::1")), kNone);
  EXPECT_EQ(r.match_cidr(make_address("77.88.8.8")), kNone);
}

TEST(Router, AlwaysDirectTexts) {
  RouterRules rules;
  // Apart from case and the outer spaces, these texts are already in canonical form. Lower-casing
  // is all it takes for them to equal what `address_text` gives for the same addresses.
  rules.always_direct = {" Host.Example ", "2001:DB8::1", "::FFFF:192.0.2.1", "2001:db8::1:0:0:1"};
  Router r(rules);
  EXPECT_TRUE(r.is_always_direct("host.example"));
  // The asked text is case-folded like the entries, but as the next check shows, trimming is
  // applied to entries alone.
  EXPECT_TRUE(r.is_always_direct("HOST.EXAMPLE"));
  EXPECT_FALSE(r.is_always_direct(" host.example"));  // the asked text is not trimmed
  EXPECT_FALSE(r.is_always_direct("other.example"));
  EXPECT_FALSE(Router::empty().is_always_direct(""));

  // Addresses are compared in their canonical text.
  EXPECT_EQ(r.decide(make_address("2001:db8:0:0:0:0:0:1"), std::nullopt), D);
  EXPECT_EQ(r.decide_ip(make_address("::ffff:192.0.2.1")), D);
  // Spelled in full here, this address has two equal runs of zeros. Its canonical text compresses
  // the first, giving 2001:db8::1:0:0:1, which is the fourth entry.
  EXPECT_EQ(r.decide_ip(make_address("2001:db8:0:0:1:0:0:1")), D);
  EXPECT_EQ(r.decide_ip(make_address("2001:db8::2")), P);
}

// The always-direct list is compared by text, so a change in this format would make listed
// addresses miss without any error. In the last row the bytes 10, 1, 2, 3 are the groups 0a01 and
// 0203, and without leading zeros they read a01:203. A mapped address keeps its dotted form
// instead.
TEST(Router, AddressTextIsRfc5952) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"::", "::"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},      // the longer run is compressed
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},    // the first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, // a single zero group stays
      {"fe80::", "fe80::"},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {"::10.1.2.3", "::a01:203"},
  };
  for (const Case& c : cases) EXPECT_EQ(router::address_text(make_address(c.in)), c.out) << c.in;
}

TEST(Router, NamesUseFullUnicodeCaseMappings) {
  RouterRules rules;
  // An ASCII-only conversion would leave these three names as they are, and the lower-case queries
  // below would miss them.
  rules.exact = {"ПРИМЕР.РФ", "ÉCOLE.test", "İ.test"};
  rules.suffixes = {"STRASSE.test"};
  Router r(rules);
  EXPECT_EQ(r.exact_count(), 3u);
  EXPECT_EQ(r.match_domain("пример.рф"), byte(D));
  EXPECT_EQ(r.match_domain("Пример.рф"), byte(D));
  EXPECT_EQ(r.match_domain("école.test"), byte(D));
  EXPECT_EQ(r.match_domain("i\u0307.test"), byte(D));  // İ lower-cases to two code points
  EXPECT_EQ(r.match_domain("a.strasse.test"), byte(D));

  // Final sigma: a capital sigma that ends a word lower-cases to ς, elsewhere to σ. The
  // full stop is case-ignorable, so the sigma before ".test" does not end a word.
  RouterRules greek;
  // Each entry is one case of the rule. "ΟΔΟΣ" ends a word, and so does "ΟΔΟΣ-X", since a hyphen
  // is not case-ignorable. A lone "Σ" has no letter before it and becomes σ. In "AΣ" with U+0301
  // the combining accent is skipped, no letter follows, and the result is ς. In "ΣΑ" the sigma
  // starts the word and becomes σ.
  greek.exact = {"ΟΔΟΣ", "ΟΔΟΣ.TEST", "ΟΔΟΣ-X", "Σ", "AΣ\u0301", "ΣΑ"};
  Router g(greek);
  for (const char* name : {"οδος", "οδοσ.test", "οδος-x", "σ", "aς\u0301", "σα"})
    EXPECT_EQ(g.match_domain(name), byte(D)) << name;
  // The query is already in lower case, so its σ is kept. ς and σ are different code points, and
  // the entry was stored with ς.
  EXPECT_EQ(g.match_domain("οδοσ"), kNone);

  // The same name in two cases is one exact entry.
  RouterRules twice;
  twice.exact = {"Пример.рф", "пРИМЕР.РФ"};
  EXPECT_EQ(Router(twice).exact_count(), 1u);

  // ß upper-cases to SS, so it reads as a two-letter code.
  RouterRules geo;
  geo.geoip = {"ß", "é"};
  EXPECT_EQ(Router(geo).geo_count(), 2u);  // "SS", and "É" which is two bytes
}

// Hands each log record to the test as "target: message". The logger owns the sink, so the lines
// are in a shared vector the test can still reach. The lock covers writes from several threads.
class CapturingSink final : public tw::log::Sink {
 public:
  explicit CapturingSink(std::shared_ptr<std::vector<std::string>> lines) : lines_(std::move(lines)) {}
  void write(const tw::log::Record& r) override {
    std::lock_guard lock(mu_);
    lines_->push_back(std::string(r.target) + ": " + std::string(r.message));
  }

 private:
  std::mutex mu_;
  std::shared_ptr<std::vector<std::string>> lines_;
};

TEST(Router, BuildLogsTheRuleCounts) {
  auto lines = std::make_shared<std::vector<std::string>>();
  // Has to come before the router is built, since the line is logged by the constructor. The test
  // does not put the former sink back, and the shared_ptr keeps the vector alive for as long as
  // this one is in use.
  tw::log::replace_for_tests(std::make_unique<CapturingSink>(lines), tw::log::Level::Info);
  RouterRules rules;
  // The lists mix good, repeated and bad entries so that each count differs from its list's
  // length. exact folds "A.TEST" into "a.test" and gives 2. cidrs drops "bad" and gives one IPv4
  // and two IPv6 rules, the bare address included. geoip drops "rus" but keeps both spellings of
  // RU. adblock drops ".bad" and one repeat, leaving 2.
  rules.exact = {"a.test", "A.TEST", "b.test"};
  rules.suffixes = {"c.test"};
  rules.cidrs = {"10.0.0.0/8", "bad", "2001:db8::/32", "2001:db8::1"};
  rules.geoip = {"RU", "ru", "rus"};
  rules.adblock = {"x.test", "x.test", "y.x.test", ".bad"};
  rules.always_direct = {"1.2.3.4", "node.example"};
  rules.quic_guard = true;
  Router r(rules);
  EXPECT_TRUE(r.quic_guard());
  EXPECT_FALSE(Router::empty().quic_guard());
  // Exactly one line reaches the sink: refused entries add none at this level, and neither does
  // `Router::empty()` above.
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ(lines->front(),
            "tw_engine::router: router: exact=2 suffix=1 keyword=0 v4cidr=1 v6cidr=2 geo=2 adblock=2 "
            "always_direct=2");
}

// Flows on many threads share one router: every answer matches the single-threaded one.
TEST(Router, ConcurrentDecisionsAgree) {
  RouterRules rules = table_rules();
  rules.geoip = {"RU"};
  const Router router(rules);
  const std::pair<const char*, const char*> queries[] = {
      {"77.88.8.8", nullptr}, {"10.1.2.3", "ads.example.com"}, {"203.0.113.5", "a.example.org"},
      {"10.9.9.9", nullptr},  {"2001:db8:aa::1", "x.test"},   {"::ffff:77.88.8.8", "DIRECT.example"}};
  std::vector<RouteDecision> want;
  // The answers to compare with are taken before any thread starts. A null name becomes nullopt,
  // because a string_view must not be built from a null pointer.
  for (auto [ip, name] : queries)
    want.push_back(router.decide(make_address(ip), name ? std::optional<std::string_view>(name) : std::nullopt));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // Capturing by reference is fine because the threads are joined before `router`, `queries` and
    // `want` go out of scope. Together they make 4 × 200 × 6 = 4,800 decisions.
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round)
        for (std::size_t i = 0; i < std::size(queries); ++i) {
          auto [ip, name] = queries[i];
          auto got = router.decide(make_address(ip), name ? std::optional<std::string_view>(name) : std::nullopt);
          // Mismatches are only counted here and are checked once, after the joins, so a fault
          // does not produce thousands of failure messages.
          if (got != want[i]) ++mismatches;
        }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(want, (std::vector<RouteDecision>{D, R, D, D, D, D}));
}

// Outer whitespace is ignored, at least one dot is required, and no label may be empty or begin or
// end with a hyphen. A "*" is accepted as the whole first label. The length limit is 253
// characters: 249 letters plus ".com" just fit. That row also shows that DNS's limit of 63 per
// label is not applied.
TEST(Router, IsValidDomain) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"example.com", true},
      {" example.com\t", true},
      {"a.b.c.example.com", true},
      {"xn--e1afmkfd.xn--p1ai", true},
      {"пример.рф", true},  // non-ASCII is not checked here
      {"a-b.com", true},
      {"", false},
      {" \u3000 ", false},
      {"com", false},
      {"a b.com", false},
      {"a/b.com", false},
      {"a:b.com", false},
      {"-a.com", false},
      {"a-.com", false},
      {"a.-com", false},
      {"a..com", false},
      {".a.com", false},
      {"a.com.", false},
      {"*.com", true},
      {"*.example.com", true},
      {"*.a*.com", true},  // no further "*" is looked for in a wildcard entry
      {"*.", false},
      {"*", false},
      {"a*.com", false},
      {"a.*.com", false},
      {"*.-a.com", false},
      {"*..com", false},
      {std::string(249, 'a') + ".com", true},  // 253 characters
      {std::string(250, 'a') + ".com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(router::is_valid_domain(c.text), c.valid) << c.text;

  // The length counts characters, not bytes.
  std::string cyrillic;
  // Each "ж" takes two bytes in UTF-8. The first name below has 248 + 4 = 252 characters but 502
  // bytes, so a byte count would refuse it. The second has 249 + 5 = 254 characters and is over
  // the limit.
  for (int i = 0; i < 248; ++i) cyrillic += "ж";
  EXPECT_TRUE(router::is_valid_domain(cyrillic + ".рф1"));
  EXPECT_FALSE(router::is_valid_domain(cyrillic + "ж.рф12"));
}

}  // namespace
}  // namespace tw_engine
