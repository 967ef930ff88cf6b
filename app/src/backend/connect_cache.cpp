/*
 * Keeps one file of servers per country so that a connect can start without waiting for the
 * service. Reading and writing both get the file name from `connect_cache_name`, so an unusable
 * code touches no file. `connect_job` fetches fresh servers and stores them under the session
 * ticket.
 */
#include "backend/connect_cache.h"

#include <fmt/format.h>

#include "store/json_files.h"
#include "tw/log.h"

namespace tarnwell::store {

namespace {
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

std::optional<std::string> connect_cache_name(std::string_view country_code) {
  // The length is tested first, which makes the two index reads valid for an empty code. Case is
  // kept: "de" names connect-de.json, not connect-DE.json.
  if (country_code.size() != 2 || !ascii_letter(country_code[0]) || !ascii_letter(country_code[1])) {
    return std::nullopt;
  }
  return fmt::format("connect-{}.json", country_code);
}

std::optional<tw_api::ConnectResponse> read_connect_cache(const std::filesystem::path& data_dir,
                                                          std::string_view country_code, platform::Sealer* sealer) {
  auto name = connect_cache_name(country_code);
  if (!name) return std::nullopt;
  return read_json<tw_api::ConnectResponse>(data_dir, *name, sealer);
}

void write_connect_cache(const std::filesystem::path& data_dir, std::string_view country_code,
                         const tw_api::ConnectResponse& answer, platform::Sealer* sealer) {
  auto name = connect_cache_name(country_code);
  if (!name) {
    TW_WARN("tarnwell::store", "no connect cache for country code {:?}", country_code);
    return;
  }
  write_json(data_dir, *name, answer, sealer);
}

tw_api::client::ApiResult<tw_api::ConnectResponse> connect_job(tw_api::ApiClient& api,
                                                               const std::filesystem::path& data_dir,
                                                               std::string_view country_code,
                                                               const backend::SessionTicket& ticket,
                                                               platform::Sealer* sealer) {
  auto answer = api.connect(country_code);
  // A failed answer stops at the left side of `&&`, so it neither overwrites the file nor logs a
  // sign-out.
  if (answer && !ticket.write_if_current([&] { write_connect_cache(data_dir, country_code, *answer, sealer); })) {
    TW_INFO("tarnwell::store", "signed out while the servers of {} were fetched: not stored", country_code);
  }
  // The caller gets the answer even if the session ended and nothing was stored.
  return answer;
}

}  // namespace tarnwell::store
