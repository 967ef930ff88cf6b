#include <gtest/gtest.h>

#include "read_cases.h"
#include "tw_api/records/servers.h"

namespace {

using tw_api::ConnectResponse;
using tw_api::ConnectServer;
using tw_api::Server;
using tw_api::ServerListResponse;
using tw_api::VlessConfig;
using tw_api::testing::expect_reads;
using tw_api::testing::read_ok;

const char* const kNode =
    R"({"hostname":"n1.example","vless_config":{"public_key":"pk","short_id":"ab","sni":"s.example"}})";

TEST(ServerRecords, ShortServerTakesDefaultsWithStatusOnline) {
  Server s = read_ok<Server>(R"({"id":7,"hostname":"h","country":"DE"})");
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(s.port, std::nullopt);
  EXPECT_FALSE(s.is_premium);
  EXPECT_EQ(s.status, "online");

  // Positional: five elements reach `country`; the status default is made there too.
  Server p = read_ok<Server>(R"([-3,"n","h",null,"SE"])");
  EXPECT_EQ(p.id, -3);
  EXPECT_EQ(p.country, "SE");
  EXPECT_EQ(p.status, "online");
  EXPECT_FALSE(p.is_premium);

  Server other = read_ok<Server>(R"({"id":1,"hostname":"h","country":"DE","status":"Online"})");
  EXPECT_EQ(other.status, "Online");
  EXPECT_EQ(read_ok<Server>(R"({"id":1,"hostname":"h","country":"DE","status":""})").status, "");
  EXPECT_EQ(read_ok<Server>(R"({"id":1,"hostname":"h","country":"DE","port":65535})").port, 65535);
  EXPECT_EQ(read_ok<Server>(R"({"id":1,"hostname":"h","country":"DE","port":0})").port, 0);
}

TEST(ServerRecords, ServerEdgeCases) {
  const std::string base = R"("id":1,"hostname":"h","country":"DE")";
  expect_reads<Server>({
      {"{" + base + R"(,"port":null})", ""},
      {"{" + base + R"(,"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 50"},
      {"{" + base + R"(,"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 47"},
      {"{" + base + R"(,"port":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 48"},
      {"{" + base + R"(,"status":null})", "invalid type: null, expected a string at line 1 column 51"},
      {"{" + base + R"(,"is_premium":null})", "invalid type: null, expected a boolean at line 1 column 55"},
      {R"({"id":1.5,"hostname":"h","country":"DE"})", "invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
      {R"({"id":"1","hostname":"h","country":"DE"})", "invalid type: string \"1\", expected i64 at line 1 column 9"},
      {R"({"id":-9,"hostname":"h","country":"DE"})", ""},
      {R"({"hostname":"h","country":"DE"})", "missing field `id` at line 1 column 31"},
      {R"({"id":1,"country":"DE"})", "missing field `hostname` at line 1 column 23"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"([1,"n","h",443])", "invalid length 4, expected struct Server with 7 elements at line 1 column 15"},
      {R"([1,"n","h",443,"DE",false,"online",1])", "trailing characters at line 1 column 36"},
      {R"({"id":1,"hostname":"h","country":"DE","ID":"x"})", ""},
  });
}

TEST(ServerRecords, ServerListReadsWholeOrFails) {
  ServerListResponse empty = read_ok<ServerListResponse>("{}");
  EXPECT_TRUE(empty.servers.empty());
  EXPECT_EQ(empty.vless_uuid, "");

  expect_reads<ServerListResponse>({
      {R"({"servers":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"servers":[{"id":1,"hostname":"a","country":"DE"},{"id":2,"hostname":"b","country":"DE","port":70000}]})",
       "invalid value: integer `70000`, expected u16 at line 1 column 101"},
      {R"({"vless_uuid":null})", "invalid type: null, expected a string at line 1 column 18"},
  });
}

TEST(ConnectRecords, ConnectAnswerEdgeCases) {
  ConnectResponse bare = read_ok<ConnectResponse>(R"({"vless_uuid":"u"})");
  EXPECT_TRUE(bare.servers.empty());
  EXPECT_EQ(bare.country, "");
  EXPECT_EQ(bare.fingerprint, std::nullopt);
  EXPECT_EQ(read_ok<ConnectResponse>(R"({"vless_uuid":"u","fingerprint":null})").fingerprint, std::nullopt);
  // The empty text is a value, not "use the default".
  EXPECT_EQ(read_ok<ConnectResponse>(R"({"vless_uuid":"u","fingerprint":""})").fingerprint, "");

  ConnectResponse positional = read_ok<ConnectResponse>(std::string("[[") + kNode + R"(],"u"])");
  ASSERT_EQ(positional.servers.size(), 1u);
  EXPECT_EQ(positional.servers[0].vless_config.sni, "s.example");

  expect_reads<ConnectResponse>({
      {R"({"servers":[]})", "missing field `vless_uuid` at line 1 column 14"},
      {R"({"vless_uuid":"u","servers":null})", "invalid type: null, expected a sequence at line 1 column 32"},
      {R"({"vless_uuid":"u","country":null})", "invalid type: null, expected a string at line 1 column 32"},
      {R"({"vless_uuid":null})", "invalid type: null, expected a string at line 1 column 18"},
      {R"({"vless_uuid":"u","servers":[{"hostname":"h"}]})", "missing field `vless_config` at line 1 column 45"},
      {R"({"vless_uuid":"u","servers":[{"hostname":"h","vless_config":{"public_key":"p","short_id":""}}]})",
       "missing field `sni` at line 1 column 92"},
      {R"({"vless_uuid":"u","servers":[{"hostname":"h","vless_config":null}]})",
       "invalid type: null, expected struct VlessConfig at line 1 column 64"},
      {R"({"vless_uuid":"u","servers":[{"vless_config":{}}]})", "missing field `public_key` at line 1 column 47"},
      {R"([[[]],"u"])", "invalid length 0, expected struct ConnectServer with 2 elements at line 1 column 4"},
      {R"(["x"])", "invalid type: string \"x\", expected a sequence at line 1 column 4"},
      {R"([[],"u"])", ""},
  });
  expect_reads<VlessConfig>({
      {R"(["p","s"])", "invalid length 2, expected struct VlessConfig with 3 elements at line 1 column 9"},
      {R"(["p","s","n"])", ""},
      {R"({"public_key":"p","short_id":"s","sni":"n","public_key":"q"})", "duplicate field `public_key` at line 1 column 55"},
  });
  expect_reads<ConnectServer>({
      {R"(["h",["p","s","n"]])", ""},
      {R"(["h"])", "invalid length 1, expected struct ConnectServer with 2 elements at line 1 column 5"},
  });
}

TEST(ConnectRecords, WrittenFormsAreCompactInDeclarationOrder) {
  VlessConfig v{.public_key = "pk", .short_id = "", .sni = "s.example"};
  EXPECT_EQ(VlessConfig::serialize(v), R"({"public_key":"pk","short_id":"","sni":"s.example"})");

  ConnectServer s{.hostname = "n1.example", .vless_config = v};
  std::string out = "prefix:";
  ConnectServer::serialize(s, out);  // appends
  EXPECT_EQ(out, R"(prefix:{"hostname":"n1.example","vless_config":{"public_key":"pk","short_id":"","sni":"s.example"}})");

  ConnectResponse empty{.vless_uuid = "u"};
  EXPECT_EQ(ConnectResponse::serialize(empty), R"({"servers":[],"vless_uuid":"u","country":"","fingerprint":null})");

  ConnectResponse full{.servers = {s, s}, .vless_uuid = "u", .country = "DE", .fingerprint = "chrome_120"};
  EXPECT_EQ(ConnectResponse::serialize(full),
            R"({"servers":[{"hostname":"n1.example","vless_config":{"public_key":"pk","short_id":"","sni":"s.example"}},)"
            R"({"hostname":"n1.example","vless_config":{"public_key":"pk","short_id":"","sni":"s.example"}}],)"
            R"("vless_uuid":"u","country":"DE","fingerprint":"chrome_120"})");
}

TEST(ConnectRecords, WrittenFormsReadBackEqual) {
  const std::string t = tw_api::testing::tricky_text();
  std::vector<ConnectResponse> values = {
      {},
      {.vless_uuid = "7c1e0b95-d6a3-47c8-b2f1-a09e8d7c6b53", .fingerprint = ""},
      {.servers = {{.hostname = t, .vless_config = {.public_key = t, .short_id = "", .sni = t}}},
       .vless_uuid = t,
       .country = t,
       .fingerprint = t},
  };
  for (const auto& v : values) {
    std::string text = ConnectResponse::serialize(v);
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    auto back = ConnectResponse::deserialize(text);
    ASSERT_TRUE(back) << text << ": " << back.error().text();
    EXPECT_EQ(*back, v);
  }
  // The escapes, byte for byte.
  EXPECT_EQ(VlessConfig::serialize({.public_key = t, .short_id = "", .sni = ""}),
            R"({"public_key":")" + tw_api::testing::tricky_escaped() + R"(","short_id":"","sni":""})");
}

}  // namespace
