#pragma once
// Table helpers: a document and the reader's whole error text, or "" when it must read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tw/json/json.h"

namespace tw_api::testing {

struct ReadCase {
  std::string input;
  std::string error;  // "" reads without error
};

template <class T>
void expect_reads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto r = T::deserialize(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.input << "\n  -> " << r.error().text();
    } else if (r) {
      ADD_FAILURE() << c.input << "\n  read, expected: " << c.error;
    } else {
      EXPECT_EQ(r.error().text(), c.error) << c.input;
    }
  }
}

template <class T>
T read_ok(const std::string& input) {
  auto r = T::deserialize(input);
  EXPECT_TRUE(r) << input << "\n  -> " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

// Every byte a JSON string must escape, with DEL, a slash and Cyrillic, which it must not.
inline std::string tricky_text() {
  std::string s = "\"\\";
  for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
  s += "\x7f/Привет";
  return s;
}

// tricky_text() as the writer puts it between the quotes.
inline std::string tricky_escaped() {
  return R"(\"\\\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
         R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d)"
         R"(\u001e\u001f)"
         "\x7f/Привет";
}

}  // namespace tw_api::testing
