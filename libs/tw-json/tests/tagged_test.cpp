// Internally tagged enums and unit enums: the tag checked as soon as it is read, the
// other members kept and read as the variant afterwards (without a position of their
// own), the positional form, and unit enums read from a name or a one-member map.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tw/json/json.h"

namespace tg {

struct Cmd {
  std::vector<std::string> argv;
  bool operator==(const Cmd&) const = default;
};
struct Route {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  bool scoped = false;
  bool operator==(const Route&) const = default;
};
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
inline auto json_record(tw::json::tag<Cmd>) {
  return tw::json::record<Cmd>("variant Undo::Cmd", tw::json::field("argv", &Cmd::argv).required());
}
inline auto json_record(tw::json::tag<Route>) {
  using tw::json::field;
  return tw::json::record<Route>("variant Undo::Route", field("dest", &Route::dest).required(),
                                 field("prefix", &Route::prefix).required(),
                                 field("gateway", &Route::gateway), field("scoped", &Route::scoped));
}
inline auto json_record(tw::json::tag<Nothing>) {
  return tw::json::record_as<Nothing>("unit variant Undo::Nothing");
}

struct Undo : std::variant<Cmd, Route, Nothing> {
  using variant::variant;
};
inline auto json_tagged(tw::json::tag<Undo>) {
  return tw::json::tagged<Undo>("kind", "Undo", "cmd", "route", "nothing");
}

struct Doc {
  std::uint32_t version = 0;
  std::vector<Undo> entries;
  bool operator==(const Doc&) const = default;
};
inline auto json_record(tw::json::tag<Doc>) {
  using tw::json::field;
  return tw::json::record<Doc>("Doc", field("version", &Doc::version).required(),
                               field("entries", &Doc::entries).required());
}

enum class State { probing, connected, stopped, failed };
inline auto json_enum(tw::json::tag<State>) {
  return tw::json::names<State>("probing", "connected", "stopped", "failed");
}
struct Event {
  State state = State::probing;
  bool operator==(const Event&) const = default;
};
inline auto json_record(tw::json::tag<Event>) {
  return tw::json::record<Event>("Event", tw::json::field("state", &Event::state).required());
}

}  // namespace tg

namespace {

using tg::Undo;

struct Refusal {
  std::string input;
  std::string error;
};

TEST(JsonTagged, ReadsAnyMemberOrder) {
  auto a = tw::json::from_json<Undo>(R"({"kind":"route","dest":"::","prefix":1})");
  auto b = tw::json::from_json<Undo>(R"({"prefix":1,"x":[{}],"dest":"::","kind":"route"})");
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(std::get<tg::Route>(*a), (tg::Route{"::", 1, std::nullopt, false}));
  EXPECT_EQ(tw::json::to_json(*b), R"({"kind":"route","dest":"::","prefix":1,"gateway":null,"scoped":false})");
  auto unit = tw::json::from_json<Undo>(R"({"other":1,"kind":"nothing","other":[2]})");
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->index(), 2u);
  EXPECT_EQ(tw::json::to_json(*unit), R"({"kind":"nothing"})");
  auto positional = tw::json::from_json<Undo>(R"(["route","::",1])");
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(*positional, *a);
}

TEST(JsonTagged, Refusals) {
  const Refusal cases[] = {
      {"5", "invalid type: integer `5`, expected internally tagged enum Undo at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum Undo at line 1 column 4"},
      {R"("cmd")", "invalid type: string \"cmd\", expected internally tagged enum Undo at line 1 column 5"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"Cmd"})", "unknown variant `Cmd`, expected one of `cmd`, `route`, `nothing` at line 1 column 13"},
      // The name is checked when read, before the rest of the object is looked at.
      {R"({"kind":"x",)", "unknown variant `x`, expected one of `cmd`, `route`, `nothing` at line 1 column 11"},
      {R"({"kind":"cmd","kind":"cmd"})", "duplicate field `kind` at line 1 column 20"},
      {R"({"\u006bind":"cmd","kind")", "duplicate field `kind` at line 1 column 25"},
      {R"({"argv":[]})", "missing field `kind` at line 1 column 11"},
      {R"({"kind":"cmd","argv":[1e400]})", "number out of range at line 1 column 27"},
      {R"({"kind":"cmd","argv":[]}x)", "trailing characters at line 1 column 25"},
      {"[]", "invalid length 0, expected internally tagged enum Undo at line 1 column 2"},
      // Errors of the buffered members carry no position, and win over what follows.
      {R"({"kind":"cmd"})", "missing field `argv`"},
      {R"({"kind":"cmd"}x)", "missing field `argv`"},
      {R"({"kind":"cmd","argv":[],"argv":[]})", "duplicate field `argv`"},
      {R"({"kind":"cmd","argv":"ls"})", "invalid type: string \"ls\", expected a sequence"},
      {R"({"kind":"cmd","argv":[5]})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"route","dest":"::","prefix":300})", "invalid value: integer `300`, expected u8"},
      {R"({"kind":"route","dest":"::","prefix":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"kind":"route","dest":"::","prefix":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"(["route","::"])", "invalid length 1, expected struct variant Undo::Route with 4 elements"},
      {R"(["route","::",1,null,false,9])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["cmd",[],1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["nothing",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) {
    auto r = tw::json::from_json<Undo>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().text(), c.error) << "input: " << c.input;
  }
}

TEST(JsonTagged, InsideADocumentEveryErrorHasAPosition) {
  auto ok = tw::json::from_json<tg::Doc>(R"({"version":3,"entries":[{"kind":"cmd","argv":["a"]}]})");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(std::get<tg::Cmd>(ok->entries[0]).argv, std::vector<std::string>{"a"});
  const Refusal cases[] = {
      // The list gets to its end before the position is taken.
      {R"({"version":1,"entries":[{"kind":"cmd"}]})", "missing field `argv` at line 1 column 39"},
      {R"({"version":1,"entries":[{"kind":"cmd"}, {}]})", "missing field `argv` at line 1 column 40"},
      {R"({"version":1,"entries":[{"argv":[]}]})", "missing field `kind` at line 1 column 35"},
      {R"({"version":1,"entries":[5]})", "invalid type: integer `5`, expected internally tagged enum Undo at line 1 column 25"},
      {R"({"version":1})", "missing field `entries` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = tw::json::from_json<tg::Doc>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().text(), c.error) << "input: " << c.input;
  }
}

TEST(JsonTagged, UnitEnumForms) {
  using tg::Event;
  using tg::State;
  // Unit enums are read from buffered values, as inside a tagged record.
  auto read = [](std::string_view state) {
    tw::json::Value members = tw::json::Value::object();
    auto v = tw::json::from_json<tw::json::Value>(state);
    EXPECT_TRUE(v) << state;
    // Keep the members as written (a repeated key stays repeated).
    auto content = tw::json::Value::object();
    tw::json::Reader r(state);
    tw::json::Value raw;
    EXPECT_TRUE(r.content(raw));
    members.as_object()->emplace_back("state", raw);
    std::optional<tw::json::ReadError> slot;
    tw::json::ValueReader vr(members, slot);
    Event e;
    bool ok = tw::json::read(vr, e);
    return ok ? std::optional<State>(e.state) : std::nullopt;
  };
  auto error_of = [](std::string_view state) {
    tw::json::Reader r(state);
    tw::json::Value raw;
    EXPECT_TRUE(r.content(raw));
    tw::json::Value members(tw::json::Value::Object{{"state", raw}});
    std::optional<tw::json::ReadError> slot;
    tw::json::ValueReader vr(members, slot);
    Event e;
    EXPECT_FALSE(tw::json::read(vr, e)) << state;
    return slot ? slot->text() : std::string();
  };
  EXPECT_EQ(read(R"("connected")"), State::connected);
  EXPECT_EQ(read(R"({"stopped":null})"), State::stopped);
  EXPECT_EQ(read(R"({"failed":{}})"), State::failed);
  EXPECT_EQ(error_of(R"("Connected")"),
            "unknown variant `Connected`, expected one of `probing`, `connected`, `stopped`, `failed`");
  EXPECT_EQ(error_of(R"({"stopped":1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(error_of(R"({"stopped":[]})"), "invalid type: sequence, expected unit");
  EXPECT_EQ(error_of(R"({"Stopped":1})"),
            "unknown variant `Stopped`, expected one of `probing`, `connected`, `stopped`, `failed`");
  EXPECT_EQ(error_of("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(error_of(R"({"stopped":null,"failed":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(error_of(R"({"stopped":null,"stopped":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(error_of("2"), "invalid type: integer `2`, expected string or map");
  EXPECT_EQ(error_of("null"), "invalid type: null, expected string or map");
  EXPECT_EQ(error_of("[]"), "invalid type: sequence, expected string or map");
  EXPECT_EQ(tw::json::to_json(Event{State::failed}), R"({"state":"failed"})");
}

}  // namespace
