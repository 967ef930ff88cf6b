#include <gtest/gtest.h>

#include "tw_net/journal/doc.h"

namespace {

using namespace tw_net::journal;

Undo route(const char* dest, int prefix, std::optional<std::string> gateway, std::uint32_t index) {
  return Undo::Route{dest, static_cast<std::uint8_t>(prefix), std::move(gateway), index, false};
}

TEST(JournalDoc, NewJournalIsFiveLinesWithoutFinalNewline) {
  EXPECT_EQ(write_doc(Doc{1, 5124, {}}), "{\n  \"version\": 1,\n  \"pid\": 5124,\n  \"entries\": []\n}");
}

TEST(JournalDoc, FiveRouteSessionGolden) {
  const Doc doc{1, 5124,
                {route("203.0.113.7", 32, "192.168.1.1", 12), route("0.0.0.0", 1, std::nullopt, 23),
                 route("128.0.0.0", 1, std::nullopt, 23), route("::", 1, std::nullopt, 23),
                 route("8000::", 1, std::nullopt, 23)}};
  std::string expected = "{\n  \"version\": 1,\n  \"pid\": 5124,\n  \"entries\": [\n";
  const char* rows[][3] = {{"203.0.113.7", "32", "\"192.168.1.1\""}, {"0.0.0.0", "1", "null"},
                           {"128.0.0.0", "1", "null"},             {"::", "1", "null"},
                           {"8000::", "1", "null"}};
  const char* indexes[] = {"12", "23", "23", "23", "23"};
  for (int i = 0; i < 5; ++i) {
    expected += std::string("    {\n      \"kind\": \"route\",\n      \"dest\": \"") + rows[i][0] +
                "\",\n      \"prefix\": " + rows[i][1] + ",\n      \"gateway\": " + rows[i][2] +
                ",\n      \"if_index\": " + indexes[i] + ",\n      \"scoped\": false\n    }" + (i < 4 ? ",\n" : "\n");
  }
  expected += "  ]\n}";
  EXPECT_EQ(write_doc(doc), expected);
  auto back = read_doc(expected);
  ASSERT_TRUE(back) << back.error().report();
  EXPECT_EQ(*back, doc);
}

TEST(JournalDoc, EveryKindRoundTripsWithAwkwardStrings) {
  const Doc doc{7, 4294967295u,
                {Undo::Cmd{{"route", "delete", "0.0.0.0"}}, Undo::File{"C:\\x \"y\"", "line\nnext\x01"},
                 Undo::Sysctl{"/proc/sys/net/ipv4/ip_forward", "0"},
                 Undo::ScutilRemove{{"State:/Network/Service/a", "Ключ"}},
                 Undo::Route{"8000::", 1, std::nullopt, std::nullopt, true},
                 Undo::RouteAdd{"203.0.113.7", 32, std::string("192.168.1.254"), 12},
                 Undo::RouteRestore{"203.0.113.7", 32, std::string("192.168.1.254"), 12, 50},
                 Undo::RouteRestore{"203.0.113.8", 32, std::string("10.0.0.1"), std::nullopt, std::nullopt}}};
  auto back = read_doc(write_doc(doc));
  ASSERT_TRUE(back) << back.error().report();
  EXPECT_EQ(*back, doc);
}

TEST(JournalDoc, ReaderAcceptsWhatTheWriterNeverWrites) {
  // Members in any order, unknown members, kind last, absent optional route members.
  auto doc = read_doc(
      R"({"comment":1,"entries":[{"dest":"0.0.0.0","prefix":1,"extra":[1,{}],"kind":"route"}],"pid":9,"version":3} )"
      "\n\t\r");
  ASSERT_TRUE(doc) << doc.error().report();
  EXPECT_EQ(doc->version, 3u);
  EXPECT_EQ(doc->entries, (std::vector<Undo>{Undo::Route{"0.0.0.0", 1, std::nullopt, std::nullopt, false}}));
  auto explicit_nulls = read_doc(
      R"({"version":1,"pid":9,"entries":[{"kind":"route","dest":"0.0.0.0","prefix":1,"gateway":null,"if_index":null,"scoped":false}]})");
  ASSERT_TRUE(explicit_nulls);
  EXPECT_EQ(explicit_nulls->entries, doc->entries);
}

TEST(JournalDoc, RouteRestoreIsWrittenWithEveryMemberAndReadWithout) {
  const Doc doc{1, 5124, {Undo::RouteRestore{"203.0.113.7", 32, std::string("192.168.1.254"), 12, 50, "0204"}}};
  EXPECT_EQ(write_doc(doc),
            "{\n  \"version\": 1,\n  \"pid\": 5124,\n  \"entries\": [\n    {\n      \"kind\": \"route_restore\",\n"
            "      \"dest\": \"203.0.113.7\",\n      \"prefix\": 32,\n      \"gateway\": \"192.168.1.254\",\n"
            "      \"if_index\": 12,\n      \"metric\": 50,\n      \"native\": \"0204\"\n    }\n  ]\n}");
  auto read_back = read_doc(write_doc(doc));
  ASSERT_TRUE(read_back) << read_back.error().report();
  EXPECT_EQ(*read_back, doc);
  auto bare = read_doc(R"({"version":1,"pid":1,"entries":[{"kind":"route_restore","dest":"203.0.113.7","prefix":32}]})");
  ASSERT_TRUE(bare) << bare.error().report();
  EXPECT_EQ(bare->entries,
            (std::vector<Undo>{Undo::RouteRestore{"203.0.113.7", 32, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
  // A journal that an earlier version left still reads: its restore entries have no metric.
  auto older = read_doc(
      R"({"version":1,"pid":1,"entries":[{"kind":"route_add","dest":"203.0.113.7","prefix":32,"gateway":"192.168.1.254","if_index":12}]})");
  ASSERT_TRUE(older) << older.error().report();
  EXPECT_EQ(older->entries, (std::vector<Undo>{Undo::RouteAdd{"203.0.113.7", 32, std::string("192.168.1.254"), 12}}));
}

TEST(JournalDoc, ReaderMessages) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"version":1,"pid":1,"entries":[]} x)", "trailing characters at line 1 column 36"},
      {R"({"version":1,"entries":[]})", "missing field `pid` at line 1 column 26"},
      {R"({"version":1,"version":1,"pid":1,"entries":[]})", "duplicate field `version` at line 1 column 22"},
      {R"({"version":1,"pid":1,"entries":[{"dest":"x"}]})", "missing field `kind` at line 1 column 44"},
      {R"({"version":1,"pid":1,"entries":[{"kind":"link"}]})",
       "unknown variant `link`, expected one of `cmd`, `file`, `sysctl`, `scutil_remove`, `route`, `route_add`, `route_restore` at line 1 column 46"},
      {R"({"version":1,"pid":1,"entries":[{"kind":5}]})",
       "invalid type: integer `5`, expected variant identifier at line 1 column 41"},
      {R"({"version":1,"pid":1,"entries":[{"kind":"route","kind":"route"}]})",
       "duplicate field `kind` at line 1 column 54"},
      {R"(5)", "invalid type: integer `5`, expected struct Doc at line 1 column 1"},
      {R"({"version":1,"pid":1,"entries":[5]})",
       "invalid type: integer `5`, expected internally tagged enum Undo at line 1 column 33"},
      {R"({"version":1,"pid":1,"entries":[{"kind":"route","dest":"0.0.0.0","prefix":300}]})",
       "invalid value: integer `300`, expected u8 at line 1 column 79"},
      {R"({"version":1,"pid":1,"entries":[{"kind":"route","dest":"0.0.0.0","prefix":1,"if_index":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 91"},
      {R"({"version":1.0,"pid":1,"entries":[]})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"version":4294967296,"pid":1,"entries":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1,"pid":1,"entries":[{"kind":"cmd"}]})", "missing field `argv` at line 1 column 47"},
  };
  for (const auto& c : cases) {
    auto doc = read_doc(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().report(), c.error) << c.text;
  }
}

TEST(JournalDoc, DebugFormNamesTheKindAndEveryField) {
  EXPECT_EQ(debug_form(Undo::Route{"0.0.0.0", 1, std::nullopt, 23, false}),
            "Route { dest: \"0.0.0.0\", prefix: 1, gateway: None, if_index: Some(23), scoped: false }");
  EXPECT_EQ(debug_form(Undo::Route{"1.2.3.4", 32, std::string("10.0.0.1"), std::nullopt, true}),
            "Route { dest: \"1.2.3.4\", prefix: 32, gateway: Some(\"10.0.0.1\"), if_index: None, scoped: true }");
  EXPECT_EQ(debug_form(Undo::RouteRestore{"1.2.3.4", 32, std::string("10.0.0.1"), std::nullopt, 50}),
            "RouteRestore { dest: \"1.2.3.4\", prefix: 32, gateway: Some(\"10.0.0.1\"), if_index: None, metric: Some(50) }");
  EXPECT_EQ(debug_form(Undo::Cmd{{"ip", "a\"b"}}), "Cmd { argv: [\"ip\", \"a\\\"b\"] }");
  EXPECT_EQ(debug_form(Undo::File{"/x", "\x01"}), "File { path: \"/x\", content: \"\\u{1}\" }");
}

}  // namespace
