/*
 * Expands the TW_SITE_ORIGIN macro in one place for all callers.
 */
#include "backend/site_origin.h"

namespace tarnwell::backend {

std::string_view compiled_site_origin() { return TW_SITE_ORIGIN; }

}  // namespace tarnwell::backend
