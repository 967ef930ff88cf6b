/*
 * Converts the undo journal to and from JSON and renders single entries as one-line text for logs.
 * The JSON layer picks the json_record or json_tagged overload by its tag argument, so write_doc
 * and read_doc share one field list per type and cannot drift apart. The debug functions are a
 * separate path: they build text for people to read, and nothing here parses it back.
 */
#include "tw_net/journal/doc.h"

#include <fmt/format.h>

#include "tw/json/json.h"

namespace tw_net::journal {
namespace undo {

inline auto json_record(tw::json::tag<Cmd>) {
  return tw::json::record_as<Cmd>("struct variant Undo::Cmd", tw::json::field("argv", &Cmd::argv).required());
}
inline auto json_record(tw::json::tag<File>) {
  using tw::json::field;
  return tw::json::record_as<File>("struct variant Undo::File", field("path", &File::path).required(),
                                   field("content", &File::content).required());
}
inline auto json_record(tw::json::tag<Sysctl>) {
  using tw::json::field;
  return tw::json::record_as<Sysctl>("struct variant Undo::Sysctl", field("path", &Sysctl::path).required(),
                                     field("value", &Sysctl::value).required());
}
inline auto json_record(tw::json::tag<ScutilRemove>) {
  return tw::json::record_as<ScutilRemove>("struct variant Undo::ScutilRemove",
                                           tw::json::field("keys", &ScutilRemove::keys).required());
}
// Only dest and prefix must be present. Gateway and if_index are optional because a route may be
// known by just one of them, or by neither.
inline auto json_record(tw::json::tag<Route>) {
  using tw::json::field;
  return tw::json::record_as<Route>("struct variant Undo::Route", field("dest", &Route::dest).required(),
                                    field("prefix", &Route::prefix).required(), field("gateway", &Route::gateway),
                                    field("if_index", &Route::if_index), field("scoped", &Route::scoped));
}

// Here if_index is required, unlike in Route and RouteRestore: the restore step for this kind
// hands it straight to the route table without checking for an interface or gateway first.
inline auto json_record(tw::json::tag<RouteAdd>) {
  using tw::json::field;
  return tw::json::record_as<RouteAdd>("struct variant Undo::RouteAdd", field("dest", &RouteAdd::dest).required(),
                                       field("prefix", &RouteAdd::prefix).required(),
                                       field("gateway", &RouteAdd::gateway),
                                       field("if_index", &RouteAdd::if_index).required());
}

// The format accepts an entry with neither if_index nor gateway. It is restore_route that turns
// such an entry down when it is replayed.
inline auto json_record(tw::json::tag<RouteRestore>) {
  using tw::json::field;
  return tw::json::record_as<RouteRestore>(
      "struct variant Undo::RouteRestore", field("dest", &RouteRestore::dest).required(),
      field("prefix", &RouteRestore::prefix).required(), field("gateway", &RouteRestore::gateway),
      field("if_index", &RouteRestore::if_index), field("metric", &RouteRestore::metric),
      field("native", &RouteRestore::native));
}

}  // namespace undo

// These strings are written to disk as the entry's kind. A journal left by an earlier run is read
// with the same list, so renaming one breaks its recovery.
inline auto json_tagged(tw::json::tag<Undo>) {
  return tw::json::tagged<Undo>("kind", "Undo", "cmd", "file", "sysctl", "scutil_remove", "route", "route_add",
                                "route_restore");
}

inline auto json_record(tw::json::tag<Doc>) {
  using tw::json::field;
  return tw::json::record<Doc>("Doc", field("version", &Doc::version).required(),
                               field("pid", &Doc::pid).required(), field("entries", &Doc::entries).required());
}

std::string write_doc(const Doc& doc) { return tw::json::to_json_indented(doc); }

// Hands back either a whole document or an error, never a partly filled one. The JSON error is
// reduced to its text and wrapped in a new tw::Error, to which callers can add context.
tw::Result<Doc> read_doc(std::string_view text) {
  auto doc = tw::json::from_json<Doc>(text);
  if (!doc) return tw::fail(tw::Error(doc.error().text()));
  return std::move(*doc);
}

namespace {

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass the
  // c < 0x20 test and be escaped. As it is, UTF-8 sequences are copied byte for byte.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // In the format string the doubled braces print literal ones, and the inner {:x} takes the
        // value.
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  // The separator goes before every item but the first, so two items a and b give ["a", "b"] and
  // an empty list gives [].
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + debug_quoted(items[i]);
  return out + "]";
}

// Calls show only when a value is present: 7 gives Some(7), an empty optional gives None.
template <class T, class F>
std::string debug_optional(const std::optional<T>& value, F&& show) {
  return value ? "Some(" + show(*value) + ")" : "None";
}

}  // namespace

// The branches are chosen at compile time from the type held in the variant. Route is handled by
// the final else, so a new kind of entry without its own branch lands there and fails to compile
// unless it has all of Route's fields.
std::string debug_form(const Undo& entry) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Undo::Cmd>) {
          return "Cmd { argv: " + debug_list(e.argv) + " }";
        } else if constexpr (std::is_same_v<T, Undo::File>) {
          return "File { path: " + debug_quoted(e.path) + ", content: " + debug_quoted(e.content) + " }";
        } else if constexpr (std::is_same_v<T, Undo::Sysctl>) {
          return "Sysctl { path: " + debug_quoted(e.path) + ", value: " + debug_quoted(e.value) + " }";
        } else if constexpr (std::is_same_v<T, Undo::ScutilRemove>) {
          return "ScutilRemove { keys: " + debug_list(e.keys) + " }";
        } else if constexpr (std::is_same_v<T, Undo::RouteRestore>) {
          const auto number = [](std::uint32_t i) { return std::to_string(i); };
          // The native field is not printed, so two entries that differ only there look the same
          // in the log.
          return fmt::format("RouteRestore {{ dest: {}, prefix: {}, gateway: {}, if_index: {}, metric: {} }}",
                             debug_quoted(e.dest), e.prefix, debug_optional(e.gateway, debug_quoted),
                             debug_optional(e.if_index, number), debug_optional(e.metric, number));
        } else if constexpr (std::is_same_v<T, Undo::RouteAdd>) {
          return fmt::format("RouteAdd {{ dest: {}, prefix: {}, gateway: {}, if_index: {} }}", debug_quoted(e.dest),
                             e.prefix, debug_optional(e.gateway, debug_quoted), e.if_index);
        } else {
          return fmt::format("Route {{ dest: {}, prefix: {}, gateway: {}, if_index: {}, scoped: {} }}",
                             debug_quoted(e.dest), e.prefix, debug_optional(e.gateway, debug_quoted),
                             debug_optional(e.if_index, [](std::uint32_t i) { return std::to_string(i); }), e.scoped);
        }
      },
      static_cast<const Undo::variant&>(entry));
}

}  // namespace tw_net::journal
