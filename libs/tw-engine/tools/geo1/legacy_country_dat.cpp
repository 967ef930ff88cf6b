#include "legacy_country_dat.h"

#include <array>
#include <fmt/format.h>

namespace tw_engine::geo1_tool {
namespace {

// Leaf records hold kCountryBegin + the country index; smaller values are node numbers.
constexpr std::uint32_t kCountryBegin = 16776960;
constexpr std::size_t kRecordLength = 3;
constexpr std::size_t kStructureInfoMaxSize = 20;
constexpr std::uint8_t kCountryEdition = 1;

// The database's country index order.
constexpr std::array<std::string_view, 256> kCodes = {
    "--", "AP", "EU", "AD", "AE", "AF", "AG", "AI", "AL", "AM", "CW", "AO", "AQ", "AR", "AS",
    "AT", "AU", "AW", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BM", "BN",
    "BO", "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI",
    "CK", "CL", "CM", "CN", "CO", "CR", "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM",
    "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR",
    "SX", "GA", "GB", "GD", "GE", "GF", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS",
    "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO",
    "IQ", "IR", "IS", "IT", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR",
    "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA",
    "MC", "MD", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU",
    "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR",
    "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT",
    "PW", "PY", "QA", "RE", "RO", "RU", "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI",
    "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG",
    "TH", "TJ", "TK", "TM", "TN", "TO", "TL", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM",
    "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "RS",
    "ZA", "ZM", "ME", "ZW", "A1", "A2", "O1", "AX", "GG", "IM", "JE", "BL", "MF", "BQ", "SS",
    "O1"};

class TrieWalker {
 public:
  explicit TrieWalker(std::span<const std::uint8_t> dat) : dat_(dat) {}

  tw::Status walk(std::uint32_t node, int depth, std::uint32_t prefix) {
    for (std::uint32_t bit = 0; bit < 2; ++bit) {
      std::uint32_t value = TW_TRY(record(node, bit));
      std::uint32_t sub = prefix | (bit << depth);
      if (value >= kCountryBegin) {
        std::uint32_t last = sub + static_cast<std::uint32_t>((std::uint64_t{1} << depth) - 1);
        TW_TRY(leaf(sub, last, value - kCountryBegin));
      } else if (depth == 0) {
        return tw::fail(fmt::format("node {} points below the last address bit", node));
      } else {
        TW_TRY(walk(value, depth - 1, sub));
      }
    }
    return {};
  }

  std::vector<CountryRange> take() { return std::move(ranges_); }

 private:
  tw::Result<std::uint32_t> record(std::uint32_t node, std::uint32_t side) const {
    std::uint64_t at = (std::uint64_t{node} * 2 + side) * kRecordLength;
    if (at + kRecordLength > dat_.size())
      return tw::fail(fmt::format("node {} lies beyond the file", node));
    return std::uint32_t{dat_[at]} | std::uint32_t{dat_[at + 1]} << 8 |
           std::uint32_t{dat_[at + 2]} << 16;
  }

  tw::Status leaf(std::uint32_t start, std::uint32_t end, std::uint32_t index) {
    std::string_view code = country_code_of_index(index);
    if (code.empty()) return tw::fail(fmt::format("unknown country index {}", index));
    if (code == "--") return {};
    if (!ranges_.empty()) {
      CountryRange& back = ranges_.back();
      if (back.end != UINT32_MAX && back.end + 1 == start && back.code[0] == code[0] &&
          back.code[1] == code[1]) {
        back.end = end;
        return {};
      }
    }
    ranges_.push_back(CountryRange{start, end, {code[0], code[1]}});
    return {};
  }

  std::span<const std::uint8_t> dat_;
  std::vector<CountryRange> ranges_;
};

tw::Status check_edition(std::span<const std::uint8_t> dat) {
  // The structure info sits near the end: three 0xFF bytes, then the edition byte.
  if (dat.size() < 4) return tw::fail("file too short");
  for (std::size_t i = 0; i < kStructureInfoMaxSize && i + 4 <= dat.size(); ++i) {
    std::size_t at = dat.size() - 3 - i;
    if (dat[at] == 0xFF && dat[at + 1] == 0xFF && dat[at + 2] == 0xFF) {
      if (at + 3 >= dat.size()) break;
      std::uint8_t edition = dat[at + 3];
      if (edition >= 106) edition -= 105;
      if (edition != kCountryEdition)
        return tw::fail(fmt::format("database edition {} is not the IPv4 country edition", edition));
      return {};
    }
  }
  // Without structure info the file is a country database by the format's convention.
  return {};
}

}  // namespace

std::string_view country_code_of_index(std::uint32_t index) {
  return index < kCodes.size() ? kCodes[index] : std::string_view{};
}

tw::Result<std::vector<CountryRange>> read_country_ranges(std::span<const std::uint8_t> dat) {
  TW_TRY_CTX(check_edition(dat), "read country database");
  TrieWalker walker(dat);
  TW_TRY_CTX(walker.walk(0, 31, 0), "read country database");
  return walker.take();
}

}  // namespace tw_engine::geo1_tool
