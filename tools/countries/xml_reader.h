#pragma once
// A small XML reader for CLDR's data files: elements, attributes, text, comments and the
// five predefined and numeric entities. No DTD processing, no namespaces.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tw/result.h"

namespace tarnwell::countries {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;
  std::string text;  // the element's own character data, concatenated

  std::optional<std::string_view> attribute(std::string_view key) const;
  // The first child of that name, or null.
  const XmlElement* child(std::string_view child_name) const;
  // The element at the end of a path of child names, or null.
  const XmlElement* find(std::initializer_list<std::string_view> path) const;
};

tw::Result<XmlElement> parse_xml(std::string_view text);

}  // namespace tarnwell::countries
