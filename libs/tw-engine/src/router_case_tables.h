#pragma once
// Case mapping tables generated at build time from the Unicode character database,
// sorted by code point. A mapping has one to three code points; unused ones are 0.

#include <cstddef>

namespace tw_engine::detail {

struct CaseMapping {
  char32_t from;
  char32_t to[3];
};

extern const CaseMapping kLowerMappings[];
extern const std::size_t kLowerMappingsSize;
extern const CaseMapping kUpperMappings[];
extern const std::size_t kUpperMappingsSize;

}  // namespace tw_engine::detail
