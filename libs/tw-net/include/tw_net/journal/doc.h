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
// The kinds below are read from any journal; on this platform only Route and RouteRestore
// are written, and Cmd, File and ScutilRemove are refused when replayed.

// "cmd": a command line (program first) that would undo a change.
struct Cmd {
  std::vector<std::string> argv;
  bool operator==(const Cmd&) const = default;
};
// "file": a file's former content, to be written back.
struct File {
  std::string path;
  std::string content;
  bool operator==(const File&) const = default;
};
// "sysctl": a kernel parameter's former value, written back for paths under /proc/sys/net/.
struct Sysctl {
  std::string path;
  std::string value;
  bool operator==(const Sysctl&) const = default;
};
// "scutil_remove": keys of the system configuration store to be removed.
struct ScutilRemove {
  std::vector<std::string> keys;
  bool operator==(const ScutilRemove&) const = default;
};
// "route": a route the session added. Written by the route code before it asks the system
// for the route; undone by deleting it (a route already gone counts as done).
struct Route {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  std::optional<std::uint32_t> if_index;
  bool scoped = false;
  bool operator==(const Route&) const = default;
};
// "route_add": written by earlier versions for a route of the user's that was deleted to
// make way for one of ours; still replayed from journals they left (put back without a
// metric). New journals write RouteRestore instead.
struct RouteAdd {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  std::uint32_t if_index = 0;
  bool operator==(const RouteAdd&) const = default;
};
// "route_restore": a row that was in the route table before the session and that the
// session deletes, as the system listed it: destination, prefix, gateway (null: on-link),
// interface index (null: the system found none), metric (null: none of its own) and the
// system's own record of the row (null: none; journals of earlier versions have none).
// Written, and saved, just before the row is deleted: by the route plan for a stale node
// host route in the way of the planned one, and by the watchdog before it rebuilds or
// moves a node host route that it found in place. Undone by adding the row back with its
// gateway, interface, metric and what the record holds (on Linux its protocol, scope,
// flags, source and metrics); an equal row already there counts as done. Since entries
// are undone newest first, the session's own route that replaced it is deleted before.
struct RouteRestore {
  std::string dest;
  std::uint8_t prefix = 0;
  std::optional<std::string> gateway;
  std::optional<std::uint32_t> if_index;
  std::optional<std::uint32_t> metric;
  std::optional<std::string> native;
  bool operator==(const RouteRestore&) const = default;
};
}  // namespace undo

// One entry: how to undo one change. The JSON member "kind" names the alternative.
struct Undo : std::variant<undo::Cmd, undo::File, undo::Sysctl, undo::ScutilRemove, undo::Route, undo::RouteAdd,
                          undo::RouteRestore> {
  using variant::variant;
  using Cmd = undo::Cmd;
  using File = undo::File;
  using Sysctl = undo::Sysctl;
  using ScutilRemove = undo::ScutilRemove;
  using Route = undo::Route;
  using RouteAdd = undo::RouteAdd;
  using RouteRestore = undo::RouteRestore;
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
