// The debug form of declared types, with redacted fields.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tw/json/json.h"

namespace dbg {

struct Route {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  std::optional<std::uint32_t> if_index;
  bool scoped = false;
};
inline auto json_record(tw::json::tag<Route>) {
  using tw::json::field;
  return tw::json::record<Route>("variant Undo::Route", field("dest", &Route::dest),
                                 field("prefix", &Route::prefix), field("gateway", &Route::gateway),
                                 field("if_index", &Route::if_index), field("scoped", &Route::scoped));
}
struct Cmd {
  std::vector<std::string> argv;
  std::string token;
};
inline auto json_record(tw::json::tag<Cmd>) {
  using tw::json::field;
  return tw::json::record<Cmd>("variant Undo::Cmd", field("argv", &Cmd::argv),
                               field("token", &Cmd::token).redacted());
}
struct Gone {};
inline auto json_record(tw::json::tag<Gone>) { return tw::json::record_as<Gone>("unit variant Undo::Gone"); }
struct Undo : std::variant<Route, Cmd, Gone> {
  using variant::variant;
};
inline auto json_tagged(tw::json::tag<Undo>) { return tw::json::tagged<Undo>("kind", "Undo", "route", "cmd", "gone"); }

enum class Mode { ping_result, off };
inline auto json_enum(tw::json::tag<Mode>) { return tw::json::names<Mode>("ping_result", "off"); }

}  // namespace dbg

namespace {

TEST(JsonDebug, Forms) {
  EXPECT_EQ(tw::json::debug(dbg::Undo(dbg::Route{"::", 1, std::nullopt, 23, false})),
            R"(Route { dest: "::", prefix: 1, gateway: None, if_index: Some(23), scoped: false })");
  EXPECT_EQ(tw::json::debug(dbg::Undo(dbg::Cmd{{"ip", "a\"b\n"}, "hunter2"})),
            R"(Cmd { argv: ["ip", "a\"b\n"], token: <redacted> })");
  EXPECT_EQ(tw::json::debug(dbg::Undo(dbg::Gone{})), "Gone");
  EXPECT_EQ(tw::json::debug(dbg::Mode::ping_result), "PingResult");
  EXPECT_EQ(tw::json::debug(std::optional<double>(0.5)), "Some(0.5)");
  EXPECT_EQ(tw::json::debug(tw::json::Value(tw::json::Value::Object{{"b", 1}, {"a", "x"}})),
            R"({"a":"x","b":1})");
}

}  // namespace
