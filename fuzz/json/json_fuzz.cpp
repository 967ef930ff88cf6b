// The reader on arbitrary bytes: no crash, no hang, and what reads writes back and reads
// again equal, in both written forms. A valid free value is also valid skipped syntax, and
// nlohmann-json agrees on what is a document, but for the differences that are ours by rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tw/json/json.h"
#include "tw/json/line_reader.h"

namespace fz {

struct Leaf {
  std::string s;
  std::optional<std::int64_t> i;
  bool operator==(const Leaf&) const = default;
};
inline auto json_record(tw::json::tag<Leaf>) {
  using tw::json::field;
  return tw::json::record<Leaf>("variant T::Leaf", field("s", &Leaf::s).required(), field("i", &Leaf::i));
}
struct Unit {
  bool operator==(const Unit&) const = default;
};
inline auto json_record(tw::json::tag<Unit>) { return tw::json::record_as<Unit>("unit variant T::Unit"); }
struct T : std::variant<Leaf, Unit> {
  using variant::variant;
};
inline auto json_tagged(tw::json::tag<T>) { return tw::json::tagged<T>("t", "T", "leaf", "unit"); }

enum class Color { red, green };
inline auto json_enum(tw::json::tag<Color>) { return tw::json::names<Color>("red", "green"); }

struct Rec {
  std::string s;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f = 0;
  bool b = false;
  std::vector<std::string> list;
  std::optional<std::uint8_t> opt;
  std::vector<T> tagged;
  std::optional<tw::json::Value> any;
  std::vector<Color> colors;
  bool operator==(const Rec&) const = default;
};
inline auto json_record(tw::json::tag<Rec>) {
  using tw::json::field;
  return tw::json::record<Rec>("Rec", field("s", &Rec::s).required(), field("u16", &Rec::u16),
                               field("u32", &Rec::u32), field("u64", &Rec::u64), field("i64", &Rec::i64),
                               field("f", &Rec::f), field("b", &Rec::b), field("list", &Rec::list),
                               field("opt", &Rec::opt), field("tagged", &Rec::tagged),
                               field("any", &Rec::any).required_in_positional(),
                               field("colors", &Rec::colors));
}
struct Empty {};
inline auto json_record(tw::json::tag<Empty>) { return tw::json::record<Empty>("Empty"); }

}  // namespace fz

namespace {

[[noreturn]] void fault() { std::abort(); }

void agree_with_oracle(std::string_view text) {
  // nlohmann-json takes a NUL byte for the end of the input; we take it for a byte.
  if (text.find('\0') != std::string_view::npos) return;
  auto ours = tw::json::from_json<tw::json::Value>(text);
  auto theirs = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (ours.has_value() == !theirs.is_discarded()) return;
  if (ours) fault();  // they refuse what we read
  const std::string& m = ours.error().message;
  // Ours by rule: the nesting allowance, numbers beyond the double range, a leading BOM.
  if (m == "recursion limit exceeded" || m == "number out of range" || text.starts_with("\xEF\xBB\xBF")) return;
  fault();
}

template <class T>
void round_trip(std::string_view text) {
  auto first = tw::json::from_json<T>(text);
  if (!first) {
    if (first.error().message.empty()) fault();
    return;
  }
  for (const std::string& written : {tw::json::to_json(*first), tw::json::to_json_indented(*first)}) {
    auto again = tw::json::from_json<T>(written);
    if (!again || !(*again == *first)) fault();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<tw::json::Value>(text);
  agree_with_oracle(text);
  round_trip<fz::Rec>(text);
  round_trip<fz::T>(text);

  // Inside an undeclared member the same bytes are only scanned.
  std::string wrapped = "{\"x\":" + std::string(text) + "}";
  auto skipped = tw::json::from_json<fz::Empty>(wrapped);
  if (tw::json::from_json<tw::json::Value>(text) && !skipped) fault();

  // Line framing with a small limit: every byte ends in a line, a refusal or an error.
  tw::json::LineFramer framer(64);
  std::size_t at = 0, produced = 0;
  while (at < size) {
    auto space = framer.space();
    std::size_t n = std::min(space.size(), size - at);
    std::copy(data + at, data + at + n, space.begin());
    framer.commit(n);
    at += n;
    while (auto line = framer.take()) {
      if (*line && (*line)->text.size() > 64) fault();
      ++produced;
    }
  }
  if (auto last = framer.finish(); last && *last && (*last)->text.size() > 64) fault();
  (void)produced;
  return 0;
}
