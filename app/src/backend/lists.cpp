/*
 * Keeps two lists cached on disk and passes them on: domains go to the vpn object, routing rules
 * to the GUI as events. Each refresh reads the stored fetch time, downloads through call_api when
 * the copy is stale or does not match the request, and leaves the cached copy in use when the
 * download fails. The ad-block path is serialised by adblock_lock and remembers in adblock_sent
 * that a list was handed over; the routing path takes no lock and posts the cached list before
 * asking the network.
 */
#include "backend/lists.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "backend/call_api.h"
#include "backend/gzip_text.h"
#include "backend/list_files.h"
#include "store/atomic_file.h"
#include "tw/json/line_reader.h"
#include "tw/log.h"
#include "tw/white_space.h"
#include "tw_protocol/command.h"

namespace tarnwell::backend {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "tarnwell::backend";

// Stored fetch times are unsigned, so a clock before 1970 becomes 0 instead of wrapping to a huge
// number.
std::uint64_t clamp_unix(std::int64_t now) { return now < 0 ? 0 : static_cast<std::uint64_t>(now); }

// Folds A to Z only; other bytes must match exactly, whatever the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

struct AdblockDownload {
  // None tells the caller to use the file on disk: after a failed request, a not-modified answer,
  // or a body that was refused.
  std::optional<std::vector<std::string>> new_domains;
};

// The privileged side ends the link on a line past its limit, so a list whose command
// would be such a line is refused here and the last good one kept.
bool fits_the_link(const std::vector<std::string>& domains, std::string_view source) {
  const std::size_t bytes = adblock_line_bytes(domains);
  if (bytes <= tw::json::MAX_LINE_BYTES) return true;
  TW_WARN(kTarget, "ad-block list {} refused: its command line would be {} bytes, over the limit of {}", source,
          bytes, tw::json::MAX_LINE_BYTES);
  return false;
}

// Steps 6 to 8 of a stale list: the conditional download and what it leaves on disk.
asio::awaitable<AdblockDownload> download_adblock(StatePtr state, std::optional<std::string> stored_tag,
                                                  bool have_file, std::uint64_t now) {
  const fs::path& dir = *state->data_dir;
  // Without the domains file the tag is withheld: a not-modified answer would leave nothing to
  // load.
  std::optional<std::string> tag = have_file ? stored_tag : std::nullopt;
  auto job = [tag](ApiRef api, DataDirRef) { return api->fetch_adblock_list(tag); };
  auto op = call_api(state, std::move(job));
  auto fetched = co_await std::move(op);
  AdblockDownload out;
  if (!fetched) {
    TW_WARN(kTarget, "ad-block list refresh failed, keeping cached list: {}", fetched.error().display());
    co_return out;
  }
  if (fetched->not_modified()) {
    // Renews only the time, so the unchanged list counts as fresh again; the text file is left
    // alone.
    store::write_adblock_meta(dir, store::AdblockMeta{.etag = stored_tag, .fetched_at = now});
    co_return out;
  }
  const auto* updated = fetched->updated();
  // A body past the text cap counts as undecodable: the cached list stays.
  auto text = gunzip_text(updated->body, store::kAdblockTextLimit);
  // This and the two checks below return before the metadata is written, so the list stays stale
  // and the next refresh downloads again.
  if (!text) co_return out;
  auto domains = adblock_domains(*text);
  if (domains.empty()) co_return out;
  if (!fits_the_link(domains, "download")) co_return out;
  // Through a temporary sibling, so a crash never leaves half a list; a failure is ignored.
  (void)store::write_file_atomically(dir / store::kAdblockDomainsFile, *text);
  store::write_adblock_meta(dir, store::AdblockMeta{.etag = updated->etag, .fetched_at = now});
  out.new_domains = std::move(domains);
  co_return out;
}

}  // namespace

std::int64_t system_unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::size_t adblock_line_bytes(const std::vector<std::string>& domains) {
  // Measures the real serialised command, so its quoting and separators count as well as the
  // names.
  const std::string line = tw_protocol::HelperCommand(tw_protocol::HelperCommand::SetAdblock{domains}).write_line();
  return line.size() - 1;  // without its line feed
}

std::vector<std::string> adblock_domains(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = tw::trim_white_space(text.substr(0, nl));
    if (!line.empty()) {
      std::string domain(line);
      for (auto& c : domain) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      out.push_back(std::move(domain));
    }
    // Ends after a last line without a line feed; npos + 1 would wrap to 0, remove nothing and
    // loop forever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

asio::awaitable<void> refresh_adblock_list(StatePtr state, UnixClock clock) {
  // A second call waits here; if the first one succeeded, it then finds the list fresh and
  // adblock_sent set, and returns without another download.
  auto lock_op = state->adblock_lock.lock();
  auto guard = co_await std::move(lock_op);
  const fs::path& dir = *state->data_dir;

  const auto meta = store::read_adblock_meta(dir);
  const std::uint64_t fetched_at = meta ? meta->fetched_at : 0;
  // The age is an unsigned difference, so the test below rules out a later fetch time before it
  // subtracts. An age of 604800 seconds is still fresh, 604801 is stale; missing metadata counts
  // as fetched at 0.
  const std::uint64_t now = clamp_unix(clock());
  const bool have_file = file_exists(dir / store::kAdblockDomainsFile);
  // A fetch time ahead of the clock cannot be trusted to say the list is fresh.
  const bool stale = fetched_at > now || now - fetched_at > kListLifetimeSeconds || !have_file;

  std::optional<std::vector<std::string>> list;
  if (!stale) {
    if (state->adblock_sent) co_return;
  } else {
    auto download = download_adblock(state, meta ? meta->etag : std::nullopt, have_file, now);
    auto got = co_await std::move(download);
    list = std::move(got.new_domains);
  }
  // No new list: the copy on disk is sent, even when its refresh has just failed.
  if (!list) {
    auto cached = store::read_whole_file(dir / store::kAdblockDomainsFile, store::kAdblockTextLimit);
    if (!cached) co_return;
    list = adblock_domains(*cached);
    if (!fits_the_link(*list, "in the cache")) co_return;
  }
  auto domains = std::make_shared<const std::vector<std::string>>(std::move(*list));
  TW_INFO(kTarget, "ad-block list: {} domains", domains->size());
  state->vpn->set_adblock(std::move(domains));
  // Set last: an early return above leaves it as it was, so a list never sent is tried again at
  // the next call.
  state->adblock_sent = true;
}

asio::awaitable<void> apply_routing(tw_protocol::RoutingSpec spec, StatePtr state, UnixClock clock) {
  if (spec.adblock) {
    // Awaited before the routing goes out; a failed download just returns, so the routing is still
    // applied.
    auto refresh = refresh_adblock_list(state, std::move(clock));
    co_await std::move(refresh);
  }
  state->vpn->update_routing(std::move(spec));
}

std::optional<tw_api::RoutingRuleSet> find_routing_list(std::vector<tw_api::RoutingRuleSet> lists,
                                                        std::string_view slug) {
  for (auto& set : lists) {
    if (ascii_iequals(set.slug, slug)) return std::move(set);
  }
  return std::nullopt;
}

void save_routing_list_cache(BackendState& state, const std::string& slug, std::vector<tw_api::RoutingRule> rules,
                             const UnixClock& clock) {
  TW_INFO(kTarget, "routing list for {}: {} rules", slug, rules.size());
  // The record must be written before its slug and rules are moved into the event.
  store::RoutingListCache cache{.slug = slug, .fetched_at = clamp_unix(clock()), .rules = std::move(rules)};
  store::write_json(*state.data_dir, store::kRoutingListFile, cache);
  emit(state.emitter, event::RoutingList{std::move(cache.slug), std::move(cache.rules)});
}

asio::awaitable<void> refresh_routing_list(std::string slug, bool force, StatePtr state, UnixClock clock) {
  auto cache = store::read_routing_list_cache(*state->data_dir).value_or(store::RoutingListCache{});
  // Posted even when the cached slug is not the one asked for; the event carries the slug.
  if (!cache.slug.empty()) emit(state->emitter, event::RoutingList{cache.slug, cache.rules});

  if (!force && ascii_iequals(cache.slug, slug)) {
    const std::int64_t now = clock();
    // With a clock before 1970 the age is unknown and the matching cache is kept. Otherwise an age
    // of 604799 seconds is fresh and 604800 is stale.
    bool stale = false;
    if (now >= 0) {
      const auto unow = static_cast<std::uint64_t>(now);
      stale = cache.fetched_at > unow || unow - cache.fetched_at >= kListLifetimeSeconds;
    }
    if (!stale) co_return;
  }

  auto job = [slug](ApiRef api, DataDirRef) { return api->routing_rules(slug); };
  auto op = call_api(state, std::move(job));
  auto answer = co_await std::move(op);
  if (answer) {
    auto found = find_routing_list(std::move(answer->lists), slug);
    // A list missing from the answer is saved as empty, as is a 404 below, so its absence is
    // cached for the same lifetime.
    save_routing_list_cache(*state, slug, found ? std::move(found->rules) : std::vector<tw_api::RoutingRule>{},
                            clock);
  } else if (answer.error().is_http() && answer.error().status == 404) {
    save_routing_list_cache(*state, slug, {}, clock);
  } else {
    TW_WARN(kTarget, "routing list refresh failed for {}: {}", slug, answer.error().display());
  }
}

}  // namespace tarnwell::backend
