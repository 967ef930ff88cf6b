/*
 * Keeps a file of undo steps for network changes, so that they can be reversed at the end of a
 * session or after a crash. The Journal object holds the document in memory and rewrites the whole
 * file on each change. The caller records a step before making the change it reverses, and forgets
 * it if the change fails. Both rollback and recover replay the steps through undo_entries, newest
 * first, where undo_one picks the action by kind. Entries come from a file, so their paths, keys
 * and addresses are checked before use.
 */
#include "tw_net/journal/journal.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>

#include "journal_file.h"
#include "platform/fd_io.h"
#include "tw/log.h"
#include "tw_net/routes.h"
#include "tw_net/windows/state_dir.h"

namespace tw_net::journal {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "tw_net::journal";

// Turns netstate.json into netstate.json.tmp. The temporary file stays in the same folder, so the
// final move is a rename within one volume.
fs::path temp_path_of(const fs::path& path) { return fs::path(path).replace_extension("json.tmp"); }

bool is_scutil_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

// The path must lie under the prefix and contain no "..", which could climb out of it again. On
// Windows the step is refused whatever the path.
tw::Status undo_sysctl(const Undo::Sysctl& entry) {
  constexpr std::string_view prefix = "/proc/sys/net/";
  const bool allowed = entry.path.size() >= prefix.size() && entry.path.starts_with(prefix) &&
                       entry.path.find("..") == std::string::npos;
#if defined(_WIN32)
  // There are no kernel parameter files on Windows: nothing to write back.
  (void)allowed;
  return tw::fail("refusing sysctl " + entry.path);
#else
  if (!allowed) return tw::fail("refusing sysctl " + entry.path);
  // Never through a link: a link under /proc/sys/net must not redirect the write.
  const int fd = ::open(entry.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("write " + entry.path));
  auto status = platform::write_all(fd, entry.value);
  ::close(fd);
  if (!status) return tw::fail(std::move(status).error().context("write " + entry.path));
  return {};
#endif
}

// The keys are checked first so that the error can name a bad one. Well-formed keys end in
// refuse_command too, so this kind of step reports failure in every case.
tw::Status undo_scutil(const Undo::ScutilRemove& entry) {
  constexpr std::string_view prefix = "State:/Network/Service/";
  for (const std::string& key : entry.keys) {
    // The comparison is strict: a key that is only the prefix names no entry below it and is
    // refused.
    bool good = key.size() > prefix.size() && key.starts_with(prefix);
    if (good) {
      const std::string_view rest = std::string_view(key).substr(prefix.size());
      good = rest.find("..") == std::string_view::npos;
      for (char c : rest) good = good && is_scutil_key_char(c);
    }
    if (!good) return tw::fail("refusing scutil key " + debug_quoted(key));
  }
  return refuse_command({"scutil"});
}

struct ParsedRoute {
  asio::ip::address dest;
  std::optional<asio::ip::address> gateway;
};

// The prefix limit follows the address family: 64 is refused for an IPv4 destination but accepted
// for an IPv6 one. A missing gateway is fine here; callers decide whether they can do without it.
tw::Result<ParsedRoute> parse_route(const std::string& dest_text, std::uint8_t prefix,
                                    const std::optional<std::string>& gateway_text) {
  std::error_code parse_error;
  ParsedRoute parsed;
  parsed.dest = asio::ip::make_address(dest_text, parse_error);
  if (parse_error) return tw::fail("journal route destination");
  if (prefix > (parsed.dest.is_v4() ? 32 : 128)) return tw::fail("bad prefix");
  if (gateway_text) {
    parsed.gateway = asio::ip::make_address(*gateway_text, parse_error);
    if (parse_error) return tw::fail("journal route gateway");
  }
  return parsed;
}

// A row that is back already (an equal one in the table) needs nothing more.
tw::Status put_back(platform::RouteTable& routes, const platform::RouteRow& row, const std::string& dest_text) {
  auto added = routes.restore(row);
  if (!added && added.error().os_code() != EEXIST) {
    return tw::fail(std::move(added).error().context("restore route " + dest_text + "/" + std::to_string(row.prefix)));
  }
  return {};
}

tw::Status restore_route(const Undo::RouteAdd& entry, platform::RouteTable& routes) {
  auto parsed = parse_route(entry.dest, entry.prefix, entry.gateway);
  if (!parsed) return tw::fail(std::move(parsed).error());
  // A RouteAdd entry carries no metric or native form, so these are passed as empty.
  return put_back(routes, {parsed->dest, entry.prefix, parsed->gateway, entry.if_index, std::nullopt, {}}, entry.dest);
}

tw::Status restore_route(const Undo::RouteRestore& entry, platform::RouteTable& routes) {
  auto parsed = parse_route(entry.dest, entry.prefix, entry.gateway);
  if (!parsed) return tw::fail(std::move(parsed).error());
  // With neither an interface nor a gateway, nothing says where the route should lead.
  if (!entry.if_index && !parsed->gateway) return tw::fail("journal route without interface or gateway");
  return put_back(routes,
                  {parsed->dest, entry.prefix, parsed->gateway, entry.if_index, entry.metric, entry.native.value_or("")},
                  entry.dest);
}

}  // namespace

// Every path returns an error; the journal's commands are never run.
tw::Status refuse_command(const std::vector<std::string>& argv) {
  if (argv.empty()) return tw::fail("empty command");
  return tw::fail("command " + argv.front() + " not allowed");
}

tw::Status undo_one(const Undo& entry, platform::RouteTable& routes) {
  return std::visit(
      [&](const auto& kind) -> tw::Status {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, Undo::Route>) {
          return routes::delete_route(routes, kind.dest, kind.prefix, kind.gateway, kind.if_index, kind.scoped);
        } else if constexpr (std::is_same_v<T, Undo::Cmd>) {
          auto status = refuse_command(kind.argv);
          // The target is already gone: nothing left to undo.
          const std::string text = status ? std::string() : status.error().report();
          if (text.find("Cannot find device") != std::string::npos || text.find("not in table") != std::string::npos) {
            return {};
          }
          return status;
        } else if constexpr (std::is_same_v<T, Undo::RouteAdd> || std::is_same_v<T, Undo::RouteRestore>) {
          return restore_route(kind, routes);
        } else if constexpr (std::is_same_v<T, Undo::Sysctl>) {
          return undo_sysctl(kind);
        } else if constexpr (std::is_same_v<T, Undo::ScutilRemove>) {
          return undo_scutil(kind);
        } else {
          // Only File is left for this branch. Its content is never written back, and the error
          // names the path.
          return tw::fail("refusing to restore " + kind.path);
        }
      },
      static_cast<const Undo::variant&>(entry));
}

// Goes backwards because later steps build on earlier ones. When a stale route was replaced, the
// journal holds RouteRestore and then Route, so ours is deleted before the old row returns. A
// failing step does not stop the rest: with three entries and a failure in the middle one, the
// other two are still undone and the result is 1.
std::uint32_t Journal::undo_entries(const std::vector<Undo>& entries, platform::RouteTable& routes,
                                     std::vector<std::string>* failed_steps) {
  std::uint32_t failures = 0;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    auto status = undo_one(*it, routes);
    if (status) continue;
    TW_DEBUG(kTarget, "undo {}: {}", debug_form(*it), status.error().report());
    if (failed_steps) failed_steps->push_back(status.error().report());
    ++failures;
  }
  return failures;
}

// The folder is secured before anything is looked up or written in it. An empty journal is saved
// at once, so a folder that cannot be written to shows up before any network change is made.
tw::Result<Journal> Journal::create(const fs::path& state_dir, platform::RouteTable& routes, const fs::path& root) {
  if (auto secured = windows::ensure_state_dir(state_dir, root); !secured) return tw::fail(std::move(secured).error());
  std::error_code error;
  fs::create_directories(state_dir, error);
  if (error) return tw::fail(tw::Error::from_os(error.value()).context("create " + state_dir.string()));
  const fs::path path = state_dir / "netstate.json";
  // A file still here holds undo steps that were not replayed. Overwriting it would lose them, so
  // the caller has to run recover first.
  if (file::exists(path)) return tw::fail("stale network journal " + path.string() + " — recover first");
  Journal journal(path, Doc{1, file::process_id(), {}}, routes);
  if (auto saved = journal.save(); !saved) return tw::fail(std::move(saved).error());
  return journal;
}

tw::Status Journal::save() { return file::replace_durably(path_, temp_path_of(path_), write_doc(doc_)); }

// Must succeed before the caller makes the change. If saving fails, the entry stays in memory, and
// a later rollback still tries it.
tw::Status Journal::record(Undo entry) {
  doc_.entries.push_back(std::move(entry));
  return save();
}

// Takes back the latest record when its change did not happen. Call it before recording anything
// else, or the wrong step is dropped.
tw::Status Journal::forget_last() {
  if (!doc_.entries.empty()) doc_.entries.pop_back();
  return save();
}

// Callable only on an rvalue, as it ends the journal's use. The file goes even when steps failed,
// so recover will not retry them; the count and failed_steps are the only trace the caller gets.
std::uint32_t Journal::rollback(std::vector<std::string>* failed_steps) && {
  const std::uint32_t failures = undo_entries(doc_.entries, *routes_, failed_steps);
  doc_.entries.clear();
  file::remove(path_);
  return failures;
}

// No file gives NothingToRecover. A foreign or unparsable file is removed and counts as zero
// recovered steps, while a file that cannot be read is an error and stays in place.
tw::Result<RecoverOutcome> Journal::recover(const fs::path& state_dir, platform::RouteTable& routes) {
  const fs::path path = state_dir / "netstate.json";
  auto found = file::read_own(path);
  if (!found) return tw::fail(std::move(found).error());
  if (found->kind == file::Found::Kind::missing) return RecoverOutcome(NothingToRecover{});
  if (found->kind == file::Found::Kind::foreign) {
    // Only the privileged user writes journals; anyone else's would have us delete routes for them.
    TW_WARN(kTarget, "journal {} is not owned by the privileged user; removing it without replay", path.string());
    file::remove(path);
    return RecoverOutcome(Recovered{0});
  }

  auto doc = read_doc(found->bytes);
  if (!doc) {
    TW_WARN(kTarget, "unparsable journal {} ({}); removing", path.string(), doc.error().report());
    file::remove(path);
    return RecoverOutcome(Recovered{0});
  }
  TW_INFO(kTarget, "recovering network state from {} (pid {}, {} step(s))", path.string(), doc->pid,
          doc->entries.size());
  const std::uint32_t failures = undo_entries(doc->entries, routes);
  if (failures > 0) TW_WARN(kTarget, "{} recovery step(s) failed (state probably already gone)", failures);
  // A leftover file must be reported, because create refuses to start while one exists.
  if (!file::remove(path)) return tw::fail(tw::Error::last_os_error("remove " + path.string()));
  // The count is of all entries in the journal, including those whose undo failed.
  return RecoverOutcome(Recovered{doc->entries.size()});
}

}  // namespace tw_net::journal
