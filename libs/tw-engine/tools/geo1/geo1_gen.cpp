// geo1-gen: builds the embedded country address table from the legacy country database.
//   geo1-gen --dat GeoIP.dat --countries AE,BY,... --cpp out.cpp [--bin out.bin]
// Writes nothing unless the whole table is valid.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "geo1_writer.h"
#include "legacy_country_dat.h"

namespace {

using namespace tw_engine::geo1_tool;

tw::Result<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tw::fail(fmt::format("open {}", path));
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Written beside the target and renamed, so a failed run leaves no half file behind.
tw::Status write_file(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return tw::fail(fmt::format("create {}", tmp));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return tw::fail(fmt::format("write {}", tmp));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return tw::fail(fmt::format("rename {} to {}: {}", tmp, path, ec.message()));
  return {};
}

std::vector<std::string> split_codes(const std::string& list) {
  std::vector<std::string> codes;
  std::size_t from = 0;
  while (from <= list.size()) {
    std::size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    if (comma > from) codes.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return codes;
}

tw::Status run(int argc, char** argv) {
  std::string dat, countries, cpp, bin;
  if (argc % 2 == 0) return tw::fail("every option takes one value");
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--dat") dat = argv[i + 1];
    else if (key == "--countries") countries = argv[i + 1];
    else if (key == "--cpp") cpp = argv[i + 1];
    else if (key == "--bin") bin = argv[i + 1];
    else return tw::fail(fmt::format("unknown option {}", key));
  }
  if (dat.empty() || countries.empty() || cpp.empty())
    return tw::fail("usage: geo1-gen --dat FILE --countries CC,CC --cpp OUT [--bin OUT]");

  std::vector<std::string> codes = split_codes(countries);
  for (const std::string& c : codes)
    if (c.size() != 2 || c[0] < 'A' || c[0] > 'Z' || c[1] < 'A' || c[1] > 'Z')
      return tw::fail(fmt::format("country code {} is not two upper-case letters", c));

  std::vector<std::uint8_t> raw = TW_TRY(read_file(dat));
  std::vector<CountryRange> ranges = TW_TRY_CTX(read_country_ranges(raw), dat);
  std::vector<CountryRange> kept = keep_countries(ranges, codes);
  for (const std::string& c : codes) {
    std::vector<std::string> one{c};
    if (keep_countries(kept, one).empty())
      return tw::fail(fmt::format("{} holds no range for {}", dat, c));
  }
  std::vector<std::uint8_t> table = TW_TRY_CTX(encode_geo1(kept), "encode table");

  if (!bin.empty())
    TW_TRY(write_file(bin, std::string_view(reinterpret_cast<const char*>(table.data()), table.size())));
  std::string origin = std::filesystem::path(dat).filename().string();
  TW_TRY(write_file(cpp, embed_as_cpp(table, "tw_engine::detail", "kGeo1Table", origin)));
  std::printf("geo1-gen: %zu records, %zu bytes, %zu countries\n", kept.size(), table.size(),
              codes.size());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = run(argc, argv); !status) {
    std::fprintf(stderr, "geo1-gen: %s\n", status.error().report().c_str());
    return 1;
  }
  return 0;
}
