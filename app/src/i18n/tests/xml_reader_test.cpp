#include "xml_reader.h"

#include <gtest/gtest.h>

namespace {

using tarnwell::countries::parse_xml;

TEST(XmlReaderTest, ReadsElementsAttributesAndText) {
  auto doc = parse_xml(R"(<?xml version="1.0" encoding="UTF-8" ?>
<!DOCTYPE ldml SYSTEM "../../common/dtd/ldml.dtd">
<!-- Copyright notice -->
<ldml>
  <localeDisplayNames>
    <territories>
      <territory type="KN">St. Kitts &amp; Nevis</territory>
      <!-- a comment between -->
      <territory type='US' alt="short">US</territory>
      <territory type="X1">&#x41;&#66;&lt;&gt;&quot;&apos;&#x2019;</territory>
      <empty/>
    </territories>
  </localeDisplayNames>
</ldml>
)");
  ASSERT_TRUE(doc) << doc.error().report();
  EXPECT_EQ(doc->name, "ldml");
  const auto* territories = doc->find({"localeDisplayNames", "territories"});
  ASSERT_NE(territories, nullptr);
  ASSERT_EQ(territories->children.size(), 4u);
  EXPECT_EQ(territories->children[0].text, "St. Kitts & Nevis");
  EXPECT_EQ(territories->children[1].attribute("alt"), "short");
  EXPECT_EQ(territories->children[1].attribute("type"), "US");
  EXPECT_FALSE(territories->children[0].attribute("alt"));
  EXPECT_EQ(territories->children[2].text, "AB<>\"'\xe2\x80\x99");
  EXPECT_EQ(territories->children[3].name, "empty");
  EXPECT_EQ(doc->find({"localeDisplayNames", "missing"}), nullptr);
}

TEST(XmlReaderTest, RejectsMalformedDocuments) {
  const char* bad[] = {
      "",
      "<a>",
      "<a></b>",
      "<a b=c/>",
      "<a b=\"x/>",
      "<a>&unknown;</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a>&amp</a>",
      "<a/><b/>",
      "<!-- unterminated",
      "<!DOCTYPE a [<!ENTITY x \"y\">]><a/>",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_xml(text)) << text;
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "<a>";
  EXPECT_FALSE(parse_xml(deep));
}

}  // namespace
