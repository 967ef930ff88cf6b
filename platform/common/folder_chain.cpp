#include "folder_chain.h"

namespace platform::detail {
namespace {

namespace fs = std::filesystem;

// True when `path` lies strictly below `root`, component by component.
bool strictly_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end() && !p->empty();
}

}  // namespace

tw::Result<std::vector<fs::path>> folders_below(const fs::path& target_in, const fs::path& root_in) {
  const fs::path target = target_in.lexically_normal();
  const fs::path root = root_in.lexically_normal();
  if (!target.has_filename() || !target.is_absolute()) {
    return tw::fail("secure " + target.string() + ": not an absolute folder path");
  }
  std::vector<fs::path> chain;
  for (fs::path p = target; strictly_below(p, root); p = p.parent_path()) chain.insert(chain.begin(), p);
  if (chain.empty()) chain.push_back(target);
  return chain;
}

}  // namespace platform::detail
