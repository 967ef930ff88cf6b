// The seven-day ad-block list against the HTTPS fake: what is downloaded, written and
// pushed to the tunnel controller.
#include <string>
#include <vector>

#include "backend/gzip_text.h"
#include "backend/list_files.h"
#include "lists_support.h"
#include "store/atomic_file.h"
#include "tw/json/line_reader.h"
#include "tw_protocol/command.h"

namespace lists_testing {
namespace {

using Strings = std::vector<std::string>;

// Lines are trimmed of white space as Unicode has it (here U+00A0 and U+3000 too).
const std::string kList = "Ads.Example\r\n \u00a0tracker.example\u3000\n\nads.example\n";
const Strings kDomains = {"ads.example", "tracker.example", "ads.example"};
constexpr const char* kPath = "/v1/routing/adblock";

class AdblockListTest : public BackendFixture {
 protected:
  void serve(Answer a) { fake_->answer("GET", kPath, std::move(a)); }
  Answer list_answer(const std::string& text, std::optional<std::string> etag) {
    Answer a = Answer::gzip(text);
    a.etag = std::move(etag);
    return a;
  }
  void refresh() {
    run([this] { return tb::refresh_adblock_list(state_, clock_.function()); });
  }
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& r : fake_->requests()) n += r.path == "/api/v1/routing/adblock" ? 1 : 0;
    return n;
  }
  // The If-None-Match of the last request, or none.
  std::optional<std::string> last_tag() const {
    const auto requests = fake_->requests();
    const std::string* tag = requests.back().header("If-None-Match");
    return tag ? std::optional<std::string>(*tag) : std::nullopt;
  }
  std::optional<tarnwell::store::AdblockMeta> meta() const { return tarnwell::store::read_adblock_meta(dir_); }
  bool sent() {
    bool out = false;
    run([&]() -> asio::awaitable<void> {
      auto op = state_->adblock_lock.lock();
      auto guard = co_await std::move(op);
      out = state_->adblock_sent;
    });
    return out;
  }

  ManualUnixClock clock_;
};

TEST_F(AdblockListTest, FirstRunThenSameProcessThenRestart) {
  serve(list_answer(kList, "v1"));
  refresh();
  ASSERT_EQ(downloads(), 1u);
  EXPECT_EQ(last_tag(), std::nullopt);
  EXPECT_EQ(read("adblock-domains.txt"), kList);  // as downloaded, unchanged
  ASSERT_TRUE(meta());
  EXPECT_EQ(meta()->etag, "v1");
  EXPECT_EQ(meta()->fetched_at, 1'800'000'000u);
  EXPECT_EQ(vpn_->calls(), Strings{"set_adblock"});
  EXPECT_EQ(vpn_->adblock_lists().front(), kDomains);
  EXPECT_EQ(log_lines_from(), Strings{"INFO ad-block list: 3 domains"});
  EXPECT_TRUE(sent());

  // Within seven days in the same process: nothing at all.
  *clock_.now += 6 * 86400;
  refresh();
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(vpn_->calls(), Strings{"set_adblock"});

  // After a restart the cached file is pushed without a download.
  start_process();
  refresh();
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(vpn_->calls(), Strings{"set_adblock"});
  EXPECT_EQ(vpn_->adblock_lists().front(), kDomains);
}

TEST_F(AdblockListTest, StalenessBoundaries) {
  struct Case {
    std::string name;
    std::int64_t age;  // clock minus fetched_at
    bool downloads;
  };
  const std::vector<Case> cases = {
      {"exactly seven days is still fresh", 604800, false},
      {"one second more is stale", 604801, true},
      {"a fetch time in the future is stale", -3600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_process();
    fake_->clear_requests();
    write("adblock-domains.txt", "cached.example\n");
    tarnwell::store::write_adblock_meta(dir_, {.etag = "old", .fetched_at = static_cast<std::uint64_t>(*clock_.now - c.age)});
    serve(list_answer("fresh.example\n", "new"));
    refresh();
    EXPECT_EQ(downloads(), c.downloads ? 1u : 0u);
    ASSERT_EQ(vpn_->adblock_lists().size(), 1u);
    EXPECT_EQ(vpn_->adblock_lists().front(), (Strings{c.downloads ? "fresh.example" : "cached.example"}));
    if (c.downloads) {
      EXPECT_EQ(last_tag(), "\"old\"");
      EXPECT_EQ(meta()->fetched_at, static_cast<std::uint64_t>(*clock_.now));
    }
  }
}

TEST_F(AdblockListTest, DeletedListIsFetchedWithoutTheStoredTag) {
  tarnwell::store::write_adblock_meta(dir_, {.etag = "v1", .fetched_at = static_cast<std::uint64_t>(*clock_.now)});
  serve(list_answer(kList, "v2"));
  refresh();
  ASSERT_EQ(downloads(), 1u);
  EXPECT_EQ(last_tag(), std::nullopt);
  EXPECT_EQ(meta()->etag, "v2");
  EXPECT_EQ(vpn_->adblock_lists().size(), 1u);
}

TEST_F(AdblockListTest, NotModifiedRenewsTheTimeAndPushesTheCachedFile) {
  write("adblock-domains.txt", "Cached.Example\n");
  tarnwell::store::write_adblock_meta(dir_, {.etag = "v1", .fetched_at = 1000});
  serve(list_answer(kList, "v1"));  // the fake answers 304 to the matching tag
  refresh();
  ASSERT_EQ(downloads(), 1u);
  EXPECT_EQ(last_tag(), "\"v1\"");
  EXPECT_EQ(meta(), (tarnwell::store::AdblockMeta{.etag = "v1", .fetched_at = 1'800'000'000}));
  EXPECT_EQ(read("adblock-domains.txt"), "Cached.Example\n");
  EXPECT_EQ(vpn_->adblock_lists(), (std::vector<Strings>{{"cached.example"}}));
}

TEST_F(AdblockListTest, UnusableBodiesLeaveTheCacheAndPushIt) {
  struct Case {
    std::string name;
    Answer answer;
  };
  std::vector<Case> cases;
  cases.push_back({"not gzip", Answer::text("plain.example\n", 200, "application/gzip")});
  cases.push_back({"only blank lines", Answer::gzip(" \r\n\n\t\n")});
  cases.push_back({"not UTF-8", Answer::gzip("bad\xFF.example\n")});
  cases.push_back({"truncated gzip", Answer::text(fake_service::gzip_bytes(kList).substr(0, 20), 200,
                                                  "application/gzip")});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_process();
    write("adblock-domains.txt", "cached.example\n");
    tarnwell::store::write_adblock_meta(dir_, {.etag = "old", .fetched_at = 5});
    c.answer.etag = "new";
    serve(c.answer);
    log_->take();
    refresh();
    EXPECT_EQ(read("adblock-domains.txt"), "cached.example\n");
    EXPECT_EQ(meta(), (tarnwell::store::AdblockMeta{.etag = "old", .fetched_at = 5}));
    EXPECT_EQ(vpn_->adblock_lists(), (std::vector<Strings>{{"cached.example"}}));
    EXPECT_EQ(log_lines_from(), Strings{"INFO ad-block list: 1 domains"});
  }
}

TEST_F(AdblockListTest, FailureWithoutAFilePushesNothing) {
  serve(Answer::json(R"({"ok":false,"error":"broken"})", 500));
  refresh();
  EXPECT_TRUE(vpn_->calls().empty());
  EXPECT_FALSE(sent());
  const auto lines = log_lines_from("ad-block");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN ad-block list refresh failed, keeping cached list: ")) << lines[0];
  EXPECT_FALSE(exists("adblock.json"));
}

TEST_F(AdblockListTest, FailureWithAFilePushesTheCachedList) {
  write("adblock-domains.txt", "cached.example\n");
  ASSERT_TRUE(fake_->set_down(true));
  refresh();
  EXPECT_EQ(vpn_->adblock_lists(), (std::vector<Strings>{{"cached.example"}}));
  EXPECT_TRUE(sent());
}

// A connect and an apply-routing that refresh at the same time run one after the other:
// the second sees the first one's list and neither downloads nor pushes again.
TEST_F(AdblockListTest, OverlappingRefreshesRunOneAfterTheOther) {
  Answer a = list_answer(kList, "v1");
  a.delay = std::chrono::milliseconds(200);
  serve(a);
  auto first = runtime_->spawn(tb::refresh_adblock_list(state_, clock_.function()));
  auto second = runtime_->spawn(tb::refresh_adblock_list(state_, clock_.function()));
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(second.wait());
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(vpn_->calls(), Strings{"set_adblock"});
}

TEST(GzipTextTest, DecodesUnderTheCapOnly) {
  const std::string text(1 << 20, 'a');
  const std::string packed = fake_service::gzip_bytes(text);
  EXPECT_LT(packed.size(), 10'000u);  // a small body, a large text
  EXPECT_EQ(tb::gunzip_text(packed, text.size()), text);
  EXPECT_EQ(tb::gunzip_text(packed, text.size() - 1), std::nullopt);
  // Two members one after the other are one text; other bytes after a member are not.
  EXPECT_EQ(tb::gunzip_text(fake_service::gzip_bytes("a\n") + fake_service::gzip_bytes("b\n"), 100), "a\nb\n");
  EXPECT_EQ(tb::gunzip_text(fake_service::gzip_bytes("a\n") + "junk", 100), std::nullopt);
  EXPECT_EQ(tb::gunzip_text("", 100), std::nullopt);
  EXPECT_FALSE(tb::is_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(tb::is_utf8("\xC0\xAF"));      // overlong
  EXPECT_TRUE(tb::is_utf8("пример.рф"));
}

// The text cap of the list file: a download that unpacks past it counts as failed and the
// cached list stays.
TEST_F(AdblockListTest, AListPastTheTextCapKeepsTheCachedList) {
  write("adblock-domains.txt", "cached.example\n");
  std::string huge;
  huge.reserve(tarnwell::store::kAdblockTextLimit + 64);
  while (huge.size() <= tarnwell::store::kAdblockTextLimit) huge += "aaaaaaaaaaaaaaa.example\n";
  serve(list_answer(huge, "big"));
  refresh();
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(read("adblock-domains.txt"), "cached.example\n");
  EXPECT_FALSE(exists("adblock.json"));
  EXPECT_EQ(vpn_->adblock_lists(), (std::vector<Strings>{{"cached.example"}}));
}


// The set_adblock line of a list, without its line feed, as the link writes it.
std::string line_of(const Strings& domains) {
  std::string line = tw_protocol::HelperCommand(tw_protocol::HelperCommand::SetAdblock{domains}).write_line();
  line.pop_back();
  return line;
}

// Whether the privileged side's reader takes the line as a set_adblock command.
bool reader_takes(const std::string& line) {
  tw::json::LineFramer framer;
  const std::string wire = line + "\n";
  std::size_t at = 0;
  while (at < wire.size()) {
    auto space = framer.space();
    const std::size_t n = std::min(space.size(), wire.size() - at);
    std::copy_n(wire.data() + at, n, space.data());
    framer.commit(n);
    at += n;
    while (auto taken = framer.take()) {
      if (!*taken) return false;
      auto command = tw_protocol::HelperCommand::from_line(**taken);
      return command && std::holds_alternative<tw_protocol::HelperCommand::SetAdblock>(*command);
    }
  }
  return false;
}

// A list whose line is MAX_LINE_BYTES + `over` bytes long; one name holds a quote, which
// the line carries escaped.
Strings list_with_line_of(std::size_t over) {
  Strings domains = {"quote\"d.example"};
  const std::size_t target = tw::json::MAX_LINE_BYTES + over;
  const std::size_t remaining = target - line_of(domains).size();
  const std::string filler(52, 'a');
  const std::size_t per_filler = filler.size() + 8 + 3;  // ".example", two quotes, a comma
  const std::size_t fillers = remaining / per_filler - 1;
  domains.reserve(fillers + 2);
  for (std::size_t i = 0; i < fillers; ++i) domains.push_back(filler + ".example");
  domains.push_back(std::string(remaining - fillers * per_filler - 3 - 8, 'b') + ".example");
  return domains;
}

std::string text_of(const Strings& domains) {
  std::string text;
  for (const auto& d : domains) text += d + "\n";
  return text;
}

TEST_F(AdblockListTest, AListWhoseCommandLinePassesTheLinkLimitIsNeverSent) {
  struct Case {
    const char* name;
    std::size_t over;   // bytes past the limit
    bool downloaded;    // else read from a fresh cache
  };
  const Case cases[] = {
      {"downloaded, at the limit", 0, true},
      {"downloaded, one byte over", 1, true},
      {"cached, at the limit", 0, false},
      {"cached, one byte over", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Strings list = list_with_line_of(c.over);
    const std::string line = line_of(list);
    ASSERT_EQ(line.size(), tw::json::MAX_LINE_BYTES + c.over);
    EXPECT_EQ(tb::adblock_line_bytes(list), line.size());
    // The boundary is the privileged side's own.
    EXPECT_EQ(reader_takes(line), c.over == 0);

    start_process();
    fake_->clear_requests();
    log_->take(false);
    if (c.downloaded) {
      write("adblock-domains.txt", "cached.example\n");
      std::filesystem::remove(dir_ / "adblock.json");
      serve(list_answer(text_of(list), "big"));
    } else {
      write("adblock-domains.txt", text_of(list));
      tarnwell::store::write_adblock_meta(dir_, {.etag = "big", .fetched_at = static_cast<std::uint64_t>(*clock_.now)});
    }
    refresh();
    EXPECT_EQ(downloads(), c.downloaded ? 1u : 0u);
    const auto pushed = vpn_->adblock_lists();
    const auto warnings = log_lines_from("WARN ad-block list");
    // The tunnel's controller is never asked to stop or to take the list whole.
    const auto calls = vpn_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("stop")), 0);
    if (c.over == 0) {
      ASSERT_EQ(pushed.size(), 1u);
      EXPECT_EQ(pushed[0], list);
      EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
      if (c.downloaded) {
        EXPECT_EQ(read("adblock-domains.txt"), text_of(list));
      }
    } else {
      const std::string size = std::to_string(line.size());
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(size), std::string::npos) << warnings[0];
      if (c.downloaded) {
        // The last good list stays, on disk and in the tunnel.
        EXPECT_EQ(read("adblock-domains.txt"), "cached.example\n");
        EXPECT_EQ(pushed, (std::vector<Strings>{{"cached.example"}}));
      } else {
        EXPECT_TRUE(pushed.empty());
      }
    }
  }
}

}  // namespace
}  // namespace lists_testing
