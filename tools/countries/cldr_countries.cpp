#include "cldr_countries.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "xml_reader.h"

namespace tarnwell::countries {
namespace {

constexpr std::string_view kRegions[] = {"americas", "europe", "asia",
                                         "middle_east", "africa", "oceania"};

// Region of each UN M49 continent under the world (001).
const std::map<std::string, std::string, std::less<>> kContinentRegion = {
    {"019", "americas"}, {"150", "europe"}, {"142", "asia"}, {"002", "africa"}, {"009", "oceania"}};

// The server list groups a few territories differently from M49: Iran with its Middle East
// neighbours, the Chagos islands with Asia, the far-south islands and Chile and Ecuador
// with Oceania.
const std::map<std::string, std::string, std::less<>> kRegionOverrides = {
    {"IR", "middle_east"}, {"IO", "asia"},    {"TF", "oceania"},
    {"BV", "oceania"},     {"CL", "oceania"}, {"EC", "oceania"}};

// The Caucasus belongs to M49's Western Asia but is listed with Asia, not the Middle East.
const std::set<std::string, std::less<>> kCaucasus = {"AM", "AZ", "GE"};

// Svalbard and Jan Mayen has no servers and shares Norway's flag; it is left out.
const std::set<std::string, std::less<>> kLeftOut = {"SJ"};

// Where the everyday Russian name is CLDR's short form rather than its standard one.
const std::set<std::string, std::less<>> kRussianShortForm = {"US"};

struct Names {
  std::map<std::string, std::string, std::less<>> standard;
  std::map<std::string, std::string, std::less<>> short_form;
};

tw::Result<XmlElement> read_xml(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tw::fail(fmt::format("open {}", path.string()));
  std::stringstream buffer;
  buffer << in.rdbuf();
  return tw::with_context(parse_xml(buffer.str()), fmt::format("parse {}", path.string()));
}

bool is_alpha2(std::string_view code) {
  return code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
}

tw::Result<Names> territory_names(const std::filesystem::path& file) {
  const XmlElement root = TW_TRY(read_xml(file));
  const XmlElement* territories = root.find({"localeDisplayNames", "territories"});
  if (territories == nullptr) return tw::fail(fmt::format("{} has no territory names", file.string()));
  Names names;
  for (const auto& t : territories->children) {
    if (t.name != "territory") continue;
    const auto type = t.attribute("type");
    if (!type || !is_alpha2(*type)) continue;
    const auto alt = t.attribute("alt");
    if (!alt) {
      names.standard.emplace(std::string(*type), t.text);
    } else if (*alt == "short") {
      names.short_form.emplace(std::string(*type), t.text);
    }
  }
  return names;
}

std::vector<std::string> split_spaces(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

struct Supplemental {
  // Group → members, only the plain (not grouping, not deprecated) containment.
  std::map<std::string, std::vector<std::string>, std::less<>> containment;
  // Territory → ISO 3166-1 numeric code, where it has one.
  std::map<std::string, int, std::less<>> numeric;
};

tw::Result<Supplemental> supplemental(const std::filesystem::path& file) {
  const XmlElement root = TW_TRY(read_xml(file));
  Supplemental out;
  const XmlElement* containment = root.child("territoryContainment");
  const XmlElement* mappings = root.child("codeMappings");
  if (containment == nullptr || mappings == nullptr) {
    return tw::fail(fmt::format("{} lacks territory containment or code mappings", file.string()));
  }
  for (const auto& g : containment->children) {
    if (g.name != "group" || g.attribute("status") || g.attribute("grouping")) continue;
    const auto type = g.attribute("type");
    const auto contains = g.attribute("contains");
    if (!type || !contains) continue;
    auto& members = out.containment[std::string(*type)];
    for (auto& m : split_spaces(*contains)) members.push_back(std::move(m));
  }
  for (const auto& c : mappings->children) {
    if (c.name != "territoryCodes") continue;
    const auto type = c.attribute("type");
    const auto numeric = c.attribute("numeric");
    if (!type || !numeric) continue;
    try {
      out.numeric.emplace(std::string(*type), std::stoi(std::string(*numeric)));
    } catch (...) {
      return tw::fail(fmt::format("bad numeric code {} of {}", *numeric, *type));
    }
  }
  return out;
}

// Every leaf territory under the world with the groups on its path, outermost first.
void collect_leaves(const Supplemental& data, const std::string& group,
                    std::vector<std::string>& path,
                    std::map<std::string, std::vector<std::string>>& out) {
  auto it = data.containment.find(group);
  if (it == data.containment.end() || path.size() > 8) return;
  for (const auto& member : it->second) {
    if (data.containment.contains(member)) {
      path.push_back(member);
      collect_leaves(data, member, path, out);
      path.pop_back();
    } else {
      out.emplace(member, path);
    }
  }
}

std::string region_of(const std::string& code, const std::vector<std::string>& path) {
  if (auto o = kRegionOverrides.find(code); o != kRegionOverrides.end()) return o->second;
  if (path.empty()) return {};
  auto continent = kContinentRegion.find(path.front());
  if (continent == kContinentRegion.end()) return {};
  if (continent->second == "asia" && path.size() > 1 && path[1] == "145" && !kCaucasus.contains(code)) {
    return "middle_east";
  }
  return continent->second;
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Row {
  std::string en;
  std::string ru;
  std::string region;
};

// Rows and totals the client depends on; a newer CLDR that changes them must be looked at.
tw::Status check(const std::map<std::string, Row>& rows) {
  struct Telling {
    const char* code;
    const char* en;
    const char* ru;
  };
  static const Telling telling[] = {
      {"AE", "United Arab Emirates", "ОАЭ"},
      {"US", "United States", "США"},
      {"GB", "United Kingdom", "Великобритания"},
      {"RU", "Russia", "Россия"},
      {"KP", "North Korea", "КНДР"},
      {"KR", "South Korea", "Республика Корея"},
      {"CD", "Congo - Kinshasa", "Конго - Киншаса"},
      {"CG", "Congo - Brazzaville", "Конго - Браззавиль"},
      {"MM", "Myanmar (Burma)", "Мьянма (Бирма)"},
      {"KN", "St. Kitts & Nevis", "Сент-Китс и Невис"},
      {"UM", "U.S. Outlying Islands", "Внешние малые о-ва (США)"},
      {"CI", "Côte d’Ivoire", "Кот-д’Ивуар"},
      {"CZ", "Czechia", "Чехия"},
      {"TR", "Turkey", "Турция"},
  };
  for (const auto& t : telling) {
    auto it = rows.find(t.code);
    if (it == rows.end()) return tw::fail(fmt::format("{} is missing", t.code));
    if (it->second.en != t.en || it->second.ru != t.ru) {
      return tw::fail(fmt::format("{} reads \"{}\" / \"{}\", expected \"{}\" / \"{}\"", t.code,
                                  it->second.en, it->second.ru, t.en, t.ru));
    }
  }
  if (rows.size() != 248) return tw::fail(fmt::format("{} countries, expected 248", rows.size()));
  const std::map<std::string, std::size_t> expected = {{"americas", 54}, {"europe", 50},
                                                       {"asia", 36},     {"middle_east", 16},
                                                       {"africa", 58},   {"oceania", 34}};
  std::map<std::string, std::size_t> counts;
  for (const auto& [code, row] : rows) ++counts[row.region];
  if (counts != expected) {
    std::string got;
    for (const auto& [region, n] : counts) got += fmt::format(" {}={}", region, n);
    return tw::fail(fmt::format("region counts differ:{}", got));
  }
  return {};
}

}  // namespace

tw::Result<std::string> generate_countries_toml(const std::filesystem::path& cldr_common) {
  const Names en = TW_TRY(territory_names(cldr_common / "main" / "en.xml"));
  const Names ru = TW_TRY(territory_names(cldr_common / "main" / "ru.xml"));
  const Supplemental data = TW_TRY(supplemental(cldr_common / "supplemental" / "supplementalData.xml"));

  std::map<std::string, std::vector<std::string>> leaves;
  std::vector<std::string> path;
  collect_leaves(data, "001", path, leaves);

  std::map<std::string, Row> rows;
  for (const auto& [code, groups] : leaves) {
    // ISO 3166-1 codes have a numeric code below 900; CLDR's own additions (XK, EA, IC,
    // AC, CP, DG, TA) have none or a user-assigned one.
    auto numeric = data.numeric.find(code);
    if (!is_alpha2(code) || numeric == data.numeric.end() || numeric->second >= 900) continue;
    if (kLeftOut.contains(code)) continue;
    const auto& ru_names = kRussianShortForm.contains(code) ? ru.short_form : ru.standard;
    auto en_name = en.standard.find(code);
    auto ru_name = ru_names.find(code);
    if (en_name == en.standard.end() || ru_name == ru_names.end()) {
      return tw::fail(fmt::format("no English or Russian name for {}", code));
    }
    Row row;
    row.en = en_name->second;
    row.ru = ru_name->second;
    row.region = region_of(code, groups);
    if (row.region.empty()) return tw::fail(fmt::format("no region for {}", code));
    rows.emplace(code, std::move(row));
  }
  TW_TRY_CTX(check(rows), "check the country table");

  std::string out;
  out += "# Generated from CLDR territory names by tools/countries: code = { en, ru, region }.\n";
  out += "# Regions:";
  for (std::size_t i = 0; i < std::size(kRegions); ++i) {
    out += i == 0 ? " " : ", ";
    out += kRegions[i];
  }
  out += ".\n";
  for (const auto& [code, row] : rows) {
    out += fmt::format("{} = {{ en = {}, ru = {}, region = {} }}\n", code, toml_string(row.en),
                       toml_string(row.ru), toml_string(row.region));
  }
  return out;
}

}  // namespace tarnwell::countries
