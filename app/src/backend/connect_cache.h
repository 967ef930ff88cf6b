#pragma once
// The last node list of one country, connect-<CC>.json, its uuid sealed. A country code
// names a file only when it is two ASCII letters: anything else (a path, a dot) would
// reach outside the data folder, so such a code has no cache at all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/account_session.h"
#include "platform/sealer.h"
#include "tw_api/client/api_client.h"

namespace tarnwell::store {

// "connect-DE.json" for "DE"; none for a code that is not two ASCII letters.
std::optional<std::string> connect_cache_name(std::string_view country_code);

// The cached answer for the country, or none (no file, unreadable, or no usable code).
std::optional<tw_api::ConnectResponse> read_connect_cache(const std::filesystem::path& data_dir,
                                                          std::string_view country_code,
                                                          platform::Sealer* sealer = nullptr);

// Stores the answer; a failed write is logged by the store and not returned.
void write_connect_cache(const std::filesystem::path& data_dir, std::string_view country_code,
                         const tw_api::ConnectResponse& answer, platform::Sealer* sealer = nullptr);

// Blocking: GET /v1/connect for the country, the answer stored on success while the
// ticket's session is current.
tw_api::client::ApiResult<tw_api::ConnectResponse> connect_job(tw_api::ApiClient& api,
                                                               const std::filesystem::path& data_dir,
                                                               std::string_view country_code,
                                                               const backend::SessionTicket& ticket,
                                                               platform::Sealer* sealer = nullptr);

}  // namespace tarnwell::store
