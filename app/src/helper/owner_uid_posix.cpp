#include "helper/owner_uid.h"

#include "helper/install/owner_uid.h"
#include "tw/log.h"

namespace tarnwell::helper::service {
namespace {

constexpr const char* kTarget = "tarnwell::helper::service";

}  // namespace

std::uint32_t service_owner_uid(const std::filesystem::path& folder) {
  // The installation writes the record; one reader of it checks owner, mode, size and text.
  auto recorded = win::read_owner_uid(folder);
  if (!recorded) {
    TW_WARN(kTarget, "{} is not a valid owner record ({}); admitting the administrator only",
            win::owner_uid_file(folder).string(), recorded.error().display());
    return 0;
  }
  // uid_t(-1) names nobody; a record holding it is no record.
  if (!*recorded || **recorded == UINT32_MAX) return 0;
  return **recorded;
}

}  // namespace tarnwell::helper::service
