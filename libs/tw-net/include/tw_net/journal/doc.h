#pragma once
// netstate.json: the undo journal's document and its entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tw/result.h"

namespace tw_net::journal {

namespace undo {
struct Cmd {
  std::vector<std::string> argv;
  bool operator==(const Cmd&) const = default;
};
struct File {
  std::string path;
  std::string content;
  bool operator==(const File&) const = default;
};
struct Sysctl {
  std::string path;
  std::string value;
  bool operator==(const Sysctl&) const = default;
};
struct ScutilRemove {
  std::vector<std::string> keys;
  bool operator==(const ScutilRemove&) const = default;
};
struct Route {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  std::optional<std::uint32_t> if_index;
  bool scoped = false;
  bool operator==(const Route&) const = default;
};
// A route that stood in the way of ours and was deleted: replaying puts it back.
struct RouteAdd {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  std::uint32_t if_index = 0;
  bool operator==(const RouteAdd&) const = default;
};
}  // namespace undo

// One entry: how to undo one change. The JSON member "kind" names the alternative.
struct Undo : std::variant<undo::Cmd, undo::File, undo::Sysctl, undo::ScutilRemove, undo::Route, undo::RouteAdd> {
  using variant::variant;
  using Cmd = undo::Cmd;
  using File = undo::File;
  using Sysctl = undo::Sysctl;
  using ScutilRemove = undo::ScutilRemove;
  using Route = undo::Route;
  using RouteAdd = undo::RouteAdd;
};

struct Doc {
  std::uint32_t version = 1;
  std::uint32_t pid = 0;
  std::vector<Undo> entries;
  bool operator==(const Doc&) const = default;
};

// Pretty-printed with two spaces, members in declaration order, nulls written, no final newline.
std::string write_doc(const Doc& doc);
// The whole text must be one document (trailing white space allowed). Errors read
// "{message} at line {} column {}".
tw::Result<Doc> read_doc(std::string_view text);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);
// Route { dest: "0.0.0.0", prefix: 1, gateway: None, if_index: Some(23), scoped: false }
std::string debug_form(const Undo& entry);

}  // namespace tw_net::journal
