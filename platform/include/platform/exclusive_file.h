#pragma once
// A file that only its maker can have written: created afresh, never through a link and
// never over a file someone else placed there.

#include <string>
#include <string_view>

#include "platform/private_dirs.h"
#include "tw/result.h"

namespace platform {

// Removes a leftover `name` in `dir`, then creates it exclusively (0600, not following a
// link) and writes `bytes`. A failed write removes the file again.
tw::Status create_exclusive_file(const PrivateDir& dir, const std::string& name, std::string_view bytes);

}  // namespace platform
