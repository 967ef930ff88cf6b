/*
 * Turns the optional user id into the text of a one-line record and back, leaving the file access
 * to the functions of owner_uid_io.h. Writing stores the decimal digits and a newline, or removes
 * the record when there is no id. Reading keeps a missing record (an empty optional) apart from an
 * unusable one (an error).
 */
#include "helper/install/owner_uid.h"

#include <charconv>
#include <string>

#include "owner_uid_io.h"

namespace tarnwell::helper::service::win {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxBytes = 32;

}  // namespace

fs::path owner_uid_file(const fs::path& service_folder) { return service_folder / "owner-uid"; }

tw::Status write_owner_uid(const fs::path& service_folder, std::optional<std::uint32_t> uid) {
  const fs::path file = owner_uid_file(service_folder);
  if (!uid) return remove_owner_record(file);
  if (auto written = replace_owner_record(file, std::to_string(*uid) + "\n"); !written) {
    return tw::fail(std::move(written.error()).context("write " + file.string()));
  }
  return {};
}

tw::Result<std::optional<std::uint32_t>> read_owner_uid(const fs::path& service_folder) {
  const fs::path file = owner_uid_file(service_folder);
  const std::string context = "read " + file.string();
  auto record = read_owner_record(file, kMaxBytes);
  if (!record) return tw::fail(std::move(record.error()).context(context));
  if (!*record) return std::optional<std::uint32_t>();
  std::string text = std::move(**record);
  // The reader may return one byte over the limit, so 33 bytes here mean a file longer than 32.
  if (text.size() > kMaxBytes) {
    return tw::fail(tw::Error("longer than " + std::to_string(kMaxBytes) + " bytes").context(context));
  }
  if (text.ends_with('\n')) text.pop_back();
  std::uint32_t uid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // The number must fill the whole text: "1000" passes, while "1000 x", "-1" and "4294967296" (out
  // of range) fail.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return tw::fail(tw::Error("holds no user id").context(context));
  }
  return std::optional<std::uint32_t>(uid);
}

}  // namespace tarnwell::helper::service::win
