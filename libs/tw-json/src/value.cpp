#include "tw/json/value.h"

#include <algorithm>
#include <numeric>

namespace tw::json {

Value& Value::set(std::string key, Value v) {
  if (!is_object()) data = Object{};
  auto& members = *std::get_if<Object>(&data);
  for (auto& m : members) {
    if (m.first == key) {
      m.second = std::move(v);
      return m.second;
    }
  }
  members.emplace_back(std::move(key), std::move(v));
  return members.back().second;
}

const Value* Value::find(std::string_view key) const {
  const auto* members = as_object();
  if (!members) return nullptr;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

void sort_members(Value::Object& members) {
  auto by_key = [](const Value::Member& a, const Value::Member& b) { return a.first < b.first; };
  if (std::is_sorted(members.begin(), members.end(), by_key)) {
    bool unique = std::adjacent_find(members.begin(), members.end(), [](auto& a, auto& b) {
                    return a.first == b.first;
                  }) == members.end();
    if (unique) return;
  }
  std::stable_sort(members.begin(), members.end(), by_key);
  // Of equal keys the last one put in wins.
  Value::Object out;
  out.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    out.push_back(std::move(members[i]));
  }
  members = std::move(out);
}

void normalize(Value& v) {
  if (auto* a = v.as_array()) {
    for (auto& e : *a) normalize(e);
  } else if (auto* o = v.as_object()) {
    for (auto& m : *o) normalize(m.second);
    sort_members(*o);
  }
}

}  // namespace tw::json
