// unicase-gen: writes the full Unicode lower- and upper-case mappings as sorted tables for
// the router's case mapping of names, with the Cased and Case_Ignorable ranges that the
// final-sigma rule needs.
//   unicase-gen --unicode-data UnicodeData.txt --special-casing SpecialCasing.txt
//               --core-properties DerivedCoreProperties.txt --cpp OUT

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Mapping = std::map<char32_t, std::vector<char32_t>>;

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == '#') break;
    if (c == ';') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> out;
  std::istringstream in(text);
  std::string hex;
  while (in >> hex) out.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
  return out;
}

bool read_unicode_data(const std::string& path, Mapping& lower, Mapping& upper) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = fields(line);
    if (f.size() < 14) continue;
    char32_t cp = static_cast<char32_t>(std::stoul(f[0], nullptr, 16));
    if (!f[12].empty()) upper[cp] = code_points(f[12]);
    if (!f[13].empty()) lower[cp] = code_points(f[13]);
  }
  return true;
}

// Only unconditional entries: the language- and context-dependent ones are left out.
bool read_special_casing(const std::string& path, Mapping& lower, Mapping& upper) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = fields(line);
    if (f.size() < 5 || code_points(f[0]).size() != 1) continue;
    if (f[4].find_first_not_of(" \t") != std::string::npos) continue;  // a condition list
    char32_t cp = code_points(f[0])[0];
    std::vector<char32_t> lo = code_points(f[1]), up = code_points(f[3]);
    if (lo != std::vector<char32_t>{cp}) lower[cp] = lo; else lower.erase(cp);
    if (up != std::vector<char32_t>{cp}) upper[cp] = up; else upper.erase(cp);
  }
  return true;
}

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// "0041..005A    ; Cased # ..." lines of one property, merged where they touch.
bool read_property(const std::string& path, const std::string& property, Ranges& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = fields(line);
    if (f.size() < 2) continue;
    std::string name = f[1];
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name != property) continue;
    std::string range = f[0];
    std::size_t dots = range.find("..");
    char32_t first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
    char32_t last = dots == std::string::npos ? first
                                              : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    out.emplace_back(first, last);
  }
  std::sort(out.begin(), out.end());
  Ranges merged;
  for (const auto& r : out) {
    if (!merged.empty() && merged.back().second + 1 >= r.first)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  out = merged;
  return !out.empty();
}

std::string ranges(const char* name, const Ranges& rs) {
  std::string out = std::string("extern const CodeRange ") + name + "[] = {\n";
  char buf[64];
  for (const auto& [first, last] : rs) {
    std::snprintf(buf, sizeof buf, "{0x%X, 0x%X},\n", unsigned(first), unsigned(last));
    out += buf;
  }
  out += "};\n";
  out += std::string("extern const std::size_t ") + name + "Size = sizeof(" + name + ") / sizeof(" + name +
         "[0]);\n\n";
  return out;
}

std::string table(const char* name, const Mapping& m) {
  std::string out = std::string("extern const CaseMapping ") + name + "[] = {\n";
  char buf[96];
  for (const auto& [cp, to] : m) {
    if (to.size() > 3) continue;
    std::snprintf(buf, sizeof buf, "{0x%X, {0x%X, 0x%X, 0x%X}},\n", unsigned(cp), unsigned(to[0]),
                  to.size() > 1 ? unsigned(to[1]) : 0u, to.size() > 2 ? unsigned(to[2]) : 0u);
    out += buf;
  }
  out += "};\n";
  out += std::string("extern const std::size_t ") + name + "Size = sizeof(" + name +
         ") / sizeof(" + name + "[0]);\n\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, special, core, cpp;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--unicode-data") data = argv[i + 1];
    else if (key == "--special-casing") special = argv[i + 1];
    else if (key == "--core-properties") core = argv[i + 1];
    else if (key == "--cpp") cpp = argv[i + 1];
  }
  if (data.empty() || special.empty() || core.empty() || cpp.empty()) {
    std::fprintf(stderr, "usage: unicase-gen --unicode-data F --special-casing F --core-properties F --cpp OUT\n");
    return 1;
  }
  Mapping lower, upper;
  if (!read_unicode_data(data, lower, upper) || !read_special_casing(special, lower, upper)) {
    std::fprintf(stderr, "unicase-gen: cannot read %s or %s\n", data.c_str(), special.c_str());
    return 1;
  }
  Ranges cased, ignorable;
  if (!read_property(core, "Cased", cased) || !read_property(core, "Case_Ignorable", ignorable)) {
    std::fprintf(stderr, "unicase-gen: no Cased or Case_Ignorable ranges in %s\n", core.c_str());
    return 1;
  }
  if (lower.size() < 1000 || upper.size() < 1000) {
    std::fprintf(stderr, "unicase-gen: %s looks incomplete\n", data.c_str());
    return 1;
  }
  std::string out = "// Generated by unicase-gen from the Unicode character database; do not edit.\n"
                    "#include \"router_case_tables.h\"\n\nnamespace tw_engine::detail {\n\n";
  out += table("kLowerMappings", lower);
  out += table("kUpperMappings", upper);
  out += ranges("kCasedRanges", cased);
  out += ranges("kCaseIgnorableRanges", ignorable);
  out += "}  // namespace tw_engine::detail\n";
  std::string tmp = cpp + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out;
    if (!o.flush()) {
      std::fprintf(stderr, "unicase-gen: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  std::filesystem::rename(tmp, cpp);
  return 0;
}
