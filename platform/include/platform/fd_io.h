#pragma once
// Whole writes to a file descriptor.

#include <string_view>

#include "tw/result.h"

namespace platform {

// Writes every byte, retrying interrupted and short writes; the OS error otherwise.
tw::Status write_all(int fd, std::string_view bytes);

}  // namespace platform
