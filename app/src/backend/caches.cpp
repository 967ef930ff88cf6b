/*
 * Wraps a service call with a copy on disk. `fetch_and_cache` makes the call, stores a good
 * answer, and reads the stored copy back when the network fails; the two public functions supply
 * the call, file name, sealer and ticket.
 */
#include "backend/caches.h"

#include "store/json_files.h"
#include "tw/log.h"

namespace tarnwell::store {

namespace {

template <class T, class Call>
tw_api::client::ApiResult<T> fetch_and_cache(Call call, const std::filesystem::path& data_dir, const char* name,
                                             platform::Sealer* sealer, const backend::SessionTicket* ticket) {
  auto answer = call();
  if (answer) {
    auto write = [&] { write_json(data_dir, name, *answer, sealer); };
    // A null ticket means the data belongs to no account and is stored whether or not someone
    // signs out.
    if (ticket == nullptr) {
      write();
    } else if (!ticket->write_if_current(write)) {
      TW_INFO("tarnwell::store", "signed out while {} was fetched: not stored", name);
    }
    // Returned even when it was not stored: the ticket guards the file, and the caller must check
    // its own ticket before using the answer.
    return answer;
  }
  // Any other error means the service did respond, so an old copy must not hide it.
  if (!answer.error().is_network()) return answer;
  if (auto cached = read_json<T>(data_dir, name, sealer)) return std::move(*cached);
  return answer;
}

}  // namespace

tw_api::client::ApiResult<tw_api::CountryListResponse> countries_cache(tw_api::ApiClient& api,
                                                                       const std::filesystem::path& data_dir) {
  return fetch_and_cache<tw_api::CountryListResponse>([&] { return api.countries(); }, data_dir, "countries.json",
                                                      nullptr, nullptr);
}

tw_api::client::ApiResult<tw_api::User> profile_cache(tw_api::ApiClient& api, const std::filesystem::path& data_dir,
                                                      const backend::SessionTicket& ticket, platform::Sealer* sealer) {
  return fetch_and_cache<tw_api::User>([&] { return api.profile(); }, data_dir, "profile.json", sealer, &ticket);
}

}  // namespace tarnwell::store
