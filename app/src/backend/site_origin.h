#pragma once
// The origin of the service's web site as the build sets it (TW_SITE_ORIGIN), without a
// final "/": the payment page and the screens' links lie under it.

#include <string_view>

namespace tarnwell::backend {

std::string_view compiled_site_origin();

}  // namespace tarnwell::backend
