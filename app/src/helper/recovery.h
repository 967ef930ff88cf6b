#pragma once
// The replay of an undo journal left by an earlier run: at the start of the helper and of
// the service, and as the --cleanup role. Both hold the state lock only while they replay.

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/route_table.h"
#include "tw/result.h"

namespace tarnwell::helper {

struct RecoveryOptions {
  // The fixed state folder of the privileged side and the root its securing walk stops at.
  std::filesystem::path state_dir;
  std::filesystem::path root;
  // The system's route table when empty.
  std::shared_ptr<platform::RouteTable> routes;

  static RecoveryOptions fixed();
};

// Never fails: the outcome goes to the log ("restored {} network change(s) left by a
// previous run", "network recovery: {}"), and the process goes on in every case.
void restore_at_start(const RecoveryOptions& options = RecoveryOptions::fixed());

// The --cleanup role: "restored {} network change(s)\n" or "nothing to restore\n" on `out`;
// a held lock or a failed replay is the error, and nothing is printed.
tw::Status cleanup(const RecoveryOptions& options = RecoveryOptions::fixed(), std::FILE* out = stdout);

}  // namespace tarnwell::helper
