#pragma once
// The service first, the data folder's copy when the service cannot be reached: the
// country list (countries.json) and the account profile (profile.json). Blocking: run
// them in a job on the backend's blocking pool.

#include <filesystem>

#include "backend/account_session.h"
#include "platform/sealer.h"
#include "tw_api/client/api_client.h"

namespace tarnwell::store {

// GET /v1/countries; stored whole on success; on a network error the stored copy when
// valid (the error dropped silently), else that error. Other errors skip the copy.
tw_api::client::ApiResult<tw_api::CountryListResponse> countries_cache(tw_api::ApiClient& api,
                                                                       const std::filesystem::path& data_dir);

// As countries_cache with GET /v1/user/profile and profile.json (its vless_uuid sealed);
// the answer is stored only while the ticket's session is current.
tw_api::client::ApiResult<tw_api::User> profile_cache(tw_api::ApiClient& api, const std::filesystem::path& data_dir,
                                                      const backend::SessionTicket& ticket,
                                                      platform::Sealer* sealer = nullptr);

}  // namespace tarnwell::store
