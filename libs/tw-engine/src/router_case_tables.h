#pragma once
// Case mapping tables generated at build time from the Unicode character database,
// sorted by code point. A mapping has one to three code points; unused ones are 0.
// Conditional mappings are left out except final sigma, which to_lower applies itself.

#include <cstddef>

namespace tw_engine::detail {

struct CaseMapping {
  char32_t from;
  char32_t to[3];
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const CaseMapping kLowerMappings[];
extern const std::size_t kLowerMappingsSize;
extern const CaseMapping kUpperMappings[];
extern const std::size_t kUpperMappingsSize;
// Sorted, non-overlapping ranges of the Cased and Case_Ignorable properties.
extern const CodeRange kCasedRanges[];
extern const std::size_t kCasedRangesSize;
extern const CodeRange kCaseIgnorableRanges[];
extern const std::size_t kCaseIgnorableRangesSize;

}  // namespace tw_engine::detail
