/*
 * Lists the compiled-in API hosts in order of preference: ApiClient starts with the first.
 */
#include "tw_api/client/compiled_in.h"

namespace tw_api::client {

std::vector<std::string> compiled_base_urls() { return {TW_API_PRIMARY_URL, TW_API_FALLBACK_URL}; }

}  // namespace tw_api::client
