#pragma once
// The undo journal: before each change to the network configuration, how to undo it.
// Every operation runs while the caller holds the state lock.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/route_table.h"
#include "tw/result.h"
#include "tw_net/journal/doc.h"

namespace tw_net::journal {

struct NothingToRecover {};
struct Recovered {
  std::size_t count = 0;
};
using RecoverOutcome = std::variant<NothingToRecover, Recovered>;

class Journal {
 public:
  // A new journal in `state_dir`; fails with "stale network journal {} — recover first"
  // when netstate.json is already there.
  static tw::Result<Journal> create(const std::filesystem::path& state_dir, platform::RouteTable& routes,
                                    const std::filesystem::path& root);
  // Replays and removes a journal left behind by an earlier process.
  static tw::Result<RecoverOutcome> recover(const std::filesystem::path& state_dir, platform::RouteTable& routes);
  // Undoes entries newest first; returns the number of failed steps. Each failed step's
  // error text is added to `failed_steps` when one is given.
  static std::uint32_t undo_entries(const std::vector<Undo>& entries, platform::RouteTable& routes,
                                    std::vector<std::string>* failed_steps = nullptr);

  tw::Status save();
  // Appends the entry and saves; on a failed save the entry stays in memory.
  tw::Status record(Undo entry);
  // Removes the newest entry, if any, and saves.
  tw::Status forget_last();
  // Undoes every entry, deletes the file, and returns the number of failed steps (their
  // error texts in `failed_steps` when given).
  std::uint32_t rollback(std::vector<std::string>* failed_steps = nullptr) &&;

  const Doc& doc() const { return doc_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Journal(std::filesystem::path path, Doc doc, platform::RouteTable& routes)
      : path_(std::move(path)), doc_(std::move(doc)), routes_(&routes) {}
  std::filesystem::path path_;
  Doc doc_;
  platform::RouteTable* routes_;
};

// Commands are never run on this platform: "empty command", else "command {} not allowed".
tw::Status refuse_command(const std::vector<std::string>& argv);
// One entry's undo step by the rule of its kind.
tw::Status undo_one(const Undo& entry, platform::RouteTable& routes);

}  // namespace tw_net::journal
